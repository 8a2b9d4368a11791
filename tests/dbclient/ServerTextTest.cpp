// The line the client makes of a libpq or server message: nothing of the connection string
// but the host(s), port and database, and still the reason.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cctype>
#include <memory>
#include <string>

#include "components/dbclient/ServerText.h"
#include "support/PostgresServer.h"

namespace mav::test {
namespace {

using mav::dbclient::ServerText;

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(ServerText, KeepsTheReasonAndTheServersNamesAndElidesTheRest) {
  struct Case {
    const char* connection;
    const char* text;
    const char* clean;
  };
  const Case cases[] = {
      {"host=db1 dbname=mav user=rec",
       "connection to server at \"db1\" (10.0.0.5), port 5432 failed: Connection refused\n\tIs the server running?\n",
       "connection to server at \"db1\" (10.0.0.5), port 5432 failed: Connection refused"},
      {"host=db1 sslmode=bogusmode", "invalid sslmode value: \"bogusmode\"\n", "invalid sslmode value: \"…\""},
      {"host=db1", "", "no reason given"},
      {"host=db1", "\nsecond line only", "no reason given"},
      {"host=db1,db2 port=5432,5433 dbname=mav",
       "connection to server at \"db2\" (10.0.0.6), port 5433 failed: timeout expired",
       "connection to server at \"db2\" (10.0.0.6), port 5433 failed: timeout expired"},
      {"postgresql://rec@db1:5433,db2/mav?connect_timeout=2",
       "connection to server at \"db1\" (10.0.0.5), port 5433 failed: FATAL:  database \"mav\" does not exist",
       "connection to server at \"db1\" (10.0.0.5), port 5433 failed: FATAL:  database \"mav\" does not exist"},
      {"host=/run/pg dbname=mav",
       "connection to server on socket \"/run/pg/.s.PGSQL.5432\" failed: No such file or directory",
       "connection to server on socket \"/run/pg/.s.PGSQL.5432\" failed: No such file or directory"},
      {"host=/run/pg port=6000", "connection to server on socket \"/run/pg/.s.PGSQL.5432\" failed",
       "connection to server on socket \"…\" failed"},
      // Quoted parts that are not the server's names, whatever they hold.
      {"host=db1", "relation \"files\" does not exist", "relation \"…\" does not exist"},
      {"host=db1", "FATAL:  role \"db1x\" does not exist", "FATAL:  role \"…\" does not exist"},
      {"host=db1", "a quote left \"open", "a quote left \"…"},
      // Values (and their pieces of 3 characters or more) wherever they stand, in any case.
      {"host=db1 options='-c search_path=SECRETX'", "bad setting -c search_path=SECRETX, it says",
       "bad setting …, it says"},
      {"host=db1 options='-c search_path=SECRETX'", "search_path is SECRETX", "… is …"},
      {"host=db1 user=SecretRole", "role secretrole may not log in", "role … may not log in"},
      {"host=db1 application_name='two words'", "application words two", "application … …"},
      {"host=db1 user=rec", "user rec and recorder", "user … and …order"},
      // A value inside a shown name is part of that name; one that runs past it is not.
      {"host=db1.site user=db1", "could not translate host name db1.site to address: db1",
       "could not translate host name db1.site to address: …"},
      {"host=db1 user=db1x", "db1 and db1x", "db1 and …"},
      // A string libpq does not take: every piece of it is elided.
      {"host=db1 dbname='SECRET", "x SECRET y db1", "x … y …"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connection);
    EXPECT_EQ(ServerText(c.connection).Clean(c.text), c.clean) << c.text;
  }
  EXPECT_EQ(ServerText("host=db1").Clean(nullptr), "no reason given");
}

// What libpq and the server really say when a connection fails because of the string.
TEST(ServerText, RealMessagesKeepNoValueOfTheStringAndStillSayWhy) {
  std::string reason;
  PostgresServer* server = PostgresServer::Shared(&reason);
  if (!server) GTEST_SKIP() << reason;
  const std::string base = server->NewDatabase();
  ASSERT_FALSE(base.empty());
  struct Case {
    const char* added;
    const char* secret;  // what the raw message repeats
    const char* reason;  // what the clean line must still say
    bool fromServer;     // a message the server sent: libpq names its socket
  };
  const Case cases[] = {
      {"sslmode=bogusmode", "bogusmode", "invalid sslmode value", false},
      {"options='-c no_such_setting_xyz=SECRETVALUE'", "no_such_setting_xyz", "unrecognized configuration parameter",
       true},
      {"options='-c work_mem=SECRETVALUE'", "SECRETVALUE", "invalid value for parameter", true},
      {"user=nosuchrole_secret", "nosuchrole_secret", "does not exist", true},
  };
  for (const Case& c : cases) {
    const std::string connection = base + " " + c.added;
    SCOPED_TRACE(connection);
    std::unique_ptr<PGconn, decltype(&PQfinish)> db(PQconnectdb(connection.c_str()), &PQfinish);
    ASSERT_NE(PQstatus(db.get()), CONNECTION_OK);
    const std::string raw = PQerrorMessage(db.get());
    ASSERT_NE(raw.find(c.secret), std::string::npos) << raw;
    const std::string clean = ServerText(connection).Clean(raw.c_str());
    for (const char* hidden : {c.secret, "secretvalue", "no_such_setting", "nosuchrole", "bogusmode"})
      EXPECT_EQ(Lowered(clean).find(Lowered(hidden)), std::string::npos) << clean;
    EXPECT_NE(clean.find(c.reason), std::string::npos) << clean;
    EXPECT_EQ(clean.find('\n'), std::string::npos) << clean;
    if (c.fromServer) {
      EXPECT_NE(clean.find(server->Folder() + "/.s.PGSQL."), std::string::npos) << clean;
    }
  }
}

}  // namespace
}  // namespace mav::test
