// Which connection strings the client takes for "DatabaseServer": none that holds a password
// in any form libpq (or a reader of a message naming a value) could find one in.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "components/dbclient/DatabaseError.h"
#include "components/dbclient/DatabaseServer.h"
#include "platform/WideString.h"

namespace mav::test {
namespace {

using mav::dbclient::CheckedDatabaseServer;
using mav::dbclient::DatabaseError;

constexpr HRESULT kBadSetting = static_cast<HRESULT>(0x8007064A);  // ERROR_BAD_CONFIGURATION

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The error's text when the string is refused; nothing when it is taken.
std::optional<std::string> Refusal(const std::string& connection) {
  try {
    CheckedDatabaseServer(connection, "recorder-a");
    return std::nullopt;
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.Result(), kBadSetting) << connection;
    return std::string(error.what());
  }
}

TEST(ConnectionStringCheck, APasswordInAnyFormIsRefusedWithoutRepeatingIt) {
  const char* refused[] = {
      "host=db1 dbname=mav password=SECRET",
      "host=db1 password=SECRET password=",  // libpq keeps the last, empty one
      "host=db1 sslpassword=SECRET",
      "host=db1 PASSWORD=SECRET",
      "host=db1 pass\\word=SECRET",
      "postgresql://rec:SECRET@db1/mav",
      "postgresql://rec:SECRET@db1/mav?password=",
      "postgres://rec:SECRET@db1,db2:5433/mav",
      "postgresql://rec@db1/mav?password=SECRET",
      "postgresql://rec@db1/mav?sslmode=require&sslpassword=SECRET",
      "postgresql://rec@db1/mav?pass%77ord=SECRET",
      "postgresql://rec@db1/mav?PASS%57ORD=SECRET",
      "postgresql://rec@db1/mav?pass%2577ord=SECRET",  // escaped twice
      "postgresql://rec%3ASECRET@db1/mav",
      "dbname='postgresql://rec:SECRET@db1/mav'",
      "host=db1 dbname=postgres://rec:SECRET@db2",
      "host=db1 application_name='see https://rec:SECRET@db2/x'",
      "host=db1 dbname=postgresql:/\\/rec:SECRET@db2",
      "host=db1 dbname=postgresql%3A//rec:SECRET@db2",
      "host=db1 dbname='SECRET",  // not a string libpq takes
      "host=db1 nosuchoption=SECRET",
  };
  for (const char* connection : refused) {
    const std::optional<std::string> why = Refusal(connection);
    ASSERT_TRUE(why.has_value()) << connection;
    EXPECT_EQ(Lowered(*why).find("secret"), std::string::npos) << *why;
  }
}

TEST(ConnectionStringCheck, StringsWithoutAPasswordAreTakenAndNamedByHostAndDatabase) {
  struct Case {
    const char* connection;
    const char* name;
  };
  const Case taken[] = {
      {"host=db1 dbname=mav user=recorder sslmode=verify-full", "server db1 database mav"},
      {"postgresql://recorder@db1/mav?sslmode=require", "server db1 database mav"},
      {"postgresql://recorder@db1:5432,db2:5433/mav?target_session_attrs=read-write",
       "server db1,db2 port 5432,5433 database mav"},
      {"postgresql://recorder@[::1]:5432/mav", "server ::1 port 5432 database mav"},
      {"host=db1,db2 port=5432,5433 dbname=mav target_session_attrs=read-write",
       "server db1,db2 port 5432,5433 database mav"},
      {"service=mav passfile=/etc/mav/pgpass", "server (default host) service mav database (default)"},
      {"host=/run/postgresql dbname='video db' options='-c search_path=mav'",
       "server /run/postgresql database video db"},
      {"postgresql:///mav?host=/run/postgresql", "server /run/postgresql database mav"},
      {"host=db1 dbname=mav application_name='see http://db2/x'", "server db1 database mav"},
  };
  for (const Case& c : taken) {
    const std::optional<std::string> why = Refusal(c.connection);
    EXPECT_FALSE(why.has_value()) << c.connection << ": " << why.value_or("");
    if (why) continue;
    EXPECT_EQ(mav::platform::Utf16ToUtf8(CheckedDatabaseServer(c.connection, "recorder-a").name), c.name);
  }
}

// Strings made of the pieces connection strings are made of, nested and escaped at random.
class RandomConnectionStrings {
 public:
  explicit RandomConnectionStrings(unsigned seed) : m_random(seed) {}

  std::string Next() {
    switch (Pick(3)) {
      case 0:
        return KeywordString();
      case 1:
        return Uri();
      default:
        return Noise(1 + Pick(12));
    }
  }

 private:
  size_t Pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(m_random); }
  template <size_t N>
  const char* OneOf(const char* const (&items)[N]) {
    return items[Pick(N)];
  }
  // Now and then a piece of anything, so that the structure breaks in every place.
  std::string Maybe() { return Pick(6) == 0 ? Noise(1) : std::string(); }

  std::string Value() {
    static const char* const kValues[] = {
        "SECRET",
        "db1",
        "db1,db2",
        "/tmp/pg",
        "5432",
        "5432,5433",
        "''",
        "'quoted value'",
        "'it\\'s'",
        "x\\ y",
        "'postgresql://u:SECRET@h/db'",
        "postgres://u@h",
        "postgresql://u:SECRET@h",
        "'-c search_path=x'",
        "%70assword",
        "pass%77ord",
        "u%3ASECRET@h",
        "require",
        "read-write",
        "'a=b c=d'",
        "\\'",
        "x:y@z",
    };
    std::string value = OneOf(kValues);
    if (Pick(4) == 0) value += OneOf(kValues);
    return value;
  }

  std::string KeywordString() {
    static const char* const kKeywords[] = {
        "host",
        "hostaddr",
        "port",
        "dbname",
        "user",
        "password",
        "sslpassword",
        "PASSWORD",
        "passfile",
        "sslmode",
        "options",
        "application_name",
        "service",
        "target_session_attrs",
        "connect_timeout",
    };
    static const char* const kEquals[] = {"=", " = ", "= ", "==", ""};
    std::string text;
    const size_t pairs = 1 + Pick(5);
    for (size_t i = 0; i < pairs; ++i) {
      if (!text.empty()) text += Pick(5) == 0 ? "  " : " ";
      text += std::string(OneOf(kKeywords)) + OneOf(kEquals) + (Pick(8) == 0 ? "" : Value()) + Maybe();
    }
    return text;
  }

  std::string Uri() {
    static const char* const kSchemes[] = {"postgresql://", "postgres://", "postgresql:/", "http://"};
    static const char* const kUsers[] = {"", "u@", "u:SECRET@", "u:@", "%75:SECRET@", "u%3ASECRET@", "u:x:y@"};
    static const char* const kHosts[] = {"", "h", "h1,h2", "[::1]", "h:5432", "h1:5432,h2:5433", "%2Ftmp%2Fpg"};
    static const char* const kPaths[] = {"", "/", "/db", "/d%62", "/db?"};
    static const char* const kParams[] = {
        "password=SECRET", "pass%77ord=SECRET",     "sslpassword=",           "sslmode=require", "host=/tmp/pg",
        "user=u",          "dbname=x://u:SECRET@h", "application_name=a%20b", "PASSWORD=x",      "%70assword=x",
    };
    std::string text = std::string(OneOf(kSchemes)) + OneOf(kUsers) + Maybe() + OneOf(kHosts) + OneOf(kPaths);
    const size_t params = Pick(4);
    for (size_t i = 0; i < params; ++i) text += std::string(i == 0 ? "?" : "&") + OneOf(kParams) + Maybe();
    return text;
  }

  std::string Noise(size_t pieces) {
    static const char* const kPieces[] = {
        " ",         "=",       "'",        "\\",       "%",           "%2",     "%25",   "%3A", "%40",
        ":",         "@",       "/",        ",",        "?",           "&",      "//",    "h",   "u",
        "x",         "db",      "password", "PassWord", "sslpassword", "SECRET", "host=", "://", "postgresql://",
        "u:SECRET@", "dbname=", "pass",     "word",     "%77",         "%57",    "'",     "\"",
    };
    std::string text;
    for (size_t i = 0; i < pieces; ++i) text += OneOf(kPieces);
    return text;
  }

  std::mt19937 m_random;
};

// A user:password@ in a URI the way libpq's own parse finds one.
const std::regex kUserInformation(R"(://[^/@]*:[^/@]*@)");

TEST(ConnectionStringCheck, NoStringItTakesGivesLibpqAPassword) {
  constexpr unsigned kSeed = 19;
  constexpr int kStrings = 5000;
  RandomConnectionStrings strings(kSeed);
  int taken = 0;
  for (int i = 0; i < kStrings; ++i) {
    const std::string connection = strings.Next();
    SCOPED_TRACE("seed " + std::to_string(kSeed) + ", string " + std::to_string(i) + ": " + connection);
    const std::optional<std::string> why = Refusal(connection);
    if (why) {
      EXPECT_EQ(Lowered(*why).find("secret"), std::string::npos) << *why;
      continue;
    }
    ++taken;
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(connection.c_str(), &error),
                                                                         &PQconninfoFree);
    PQfreemem(error);
    ASSERT_TRUE(options);  // the check itself asked libpq
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
      if (!option->val) continue;
      const std::string keyword = option->keyword;
      EXPECT_TRUE(keyword != "password" && keyword != "sslpassword") << keyword << "=" << option->val;
      EXPECT_FALSE(std::regex_search(option->val, kUserInformation)) << keyword << "=" << option->val;
    }
  }
  // Not a check that takes nothing: a good share of the strings are plain ones.
  EXPECT_GT(taken, kStrings / 20);
}

}  // namespace
}  // namespace mav::test
