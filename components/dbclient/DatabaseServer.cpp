#include "components/dbclient/DatabaseServer.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "components/dbclient/DatabaseError.h"
#include "platform/WideString.h"
#include "productpaths/RegistryString.h"

namespace mav::dbclient {

namespace {

constexpr WCHAR kProductKey[] = u"SOFTWARE\\Corvex\\MVSSuite\\7.4";
constexpr DWORD kValueCapacity = 4096;

std::string ProductValue(const WCHAR* name) {
  WCHAR text[kValueCapacity];
  if (!mav::storage::ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, name, text, kValueCapacity)) return {};
  return mav::platform::Utf16ToUtf8(text);
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

[[noreturn]] void Refuse(const char* why) { throw DatabaseError(HRESULT_FROM_WIN32(ERROR_BAD_CONFIGURATION), why); }

// A password or URI user information with one, seen in text as libpq or a reader of the text
// might take it.
bool Reveals(const std::string& text) {
  if (text.find("password") != std::string::npos) return true;  // also sslpassword, ?password=
  for (size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 1)) {
    // libpq takes what comes before an '@' and ahead of the first '/' as user[:password].
    const size_t start = scheme + 3;
    const size_t end = text.find('/', start);
    const std::string authority = text.substr(start, end == std::string::npos ? end : end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos && authority.find(':') < at) return true;
  }
  return false;
}

std::string Lowered(const std::string& text) {
  std::string lowered = text;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

// A value of a keyword string as libpq reads it: a backslash keeps the character after it.
std::string Unescaped(const std::string& text) {
  std::string plain;
  for (char c : text)
    if (c != '\\') plain += c;
  return plain;
}

// The parts of a URI as libpq reads them: %XX decoded, once.
std::string PercentDecoded(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      decoded += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// Whether any reading of the string, lower-cased, with escapes of either kind taken away in any
// order and as often as they nest, shows a password. Looked at before libpq parses it: its parse
// keeps only the last of a repeated keyword and takes a URI inside a value as a plain value.
bool HoldsPassword(const std::string& connection) {
  // Each reading is shorter than the one it came from, so there are few; a string that nests
  // escapes past this many is not a connection string anyone wrote.
  constexpr size_t kMostReadings = 256;
  std::vector<std::string> pending{Lowered(connection)};
  std::set<std::string> seen;
  while (!pending.empty()) {
    std::string reading = std::move(pending.back());
    pending.pop_back();
    if (!seen.insert(reading).second) continue;
    if (seen.size() > kMostReadings || Reveals(reading)) return true;
    pending.push_back(Lowered(Unescaped(reading)));
    pending.push_back(Lowered(PercentDecoded(reading)));
  }
  return false;
}

using Options = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

std::string OptionValue(const PQconninfoOption* options, const char* keyword) {
  for (const PQconninfoOption* option = options; option->keyword; ++option)
    if (std::string(option->keyword) == keyword && option->val) return option->val;
  return {};
}

}  // namespace

DatabaseServer CheckedDatabaseServer(const std::string& connection, const std::string& recorder) {
  if (HoldsPassword(connection))
    Refuse(
        "holds a password (or the word password, or a URI's user:password@); passwords go in .pgpass, "
        "PGPASSFILE or the service file");
  // libpq's own message would quote the part it did not understand, which may be a secret.
  char* parseError = nullptr;
  Options options(PQconninfoParse(connection.c_str(), &parseError), &PQconninfoFree);
  PQfreemem(parseError);
  if (!options) Refuse("not a connection string or URI libpq takes");
  if (recorder.empty()) Refuse("no recorder identity");

  std::string host = OptionValue(options.get(), "host");
  if (host.empty()) host = OptionValue(options.get(), "hostaddr");
  std::string described = "server " + (host.empty() ? std::string("(default host)") : host);
  const std::string port = OptionValue(options.get(), "port");
  if (!port.empty()) described += " port " + port;
  const std::string service = OptionValue(options.get(), "service");
  if (!service.empty()) described += " service " + service;
  const std::string database = OptionValue(options.get(), "dbname");
  described += " database " + (database.empty() ? std::string("(default)") : database);
  return DatabaseServer{connection, mav::platform::Utf8ToUtf16(described), recorder};
}

std::optional<DatabaseServer> LocateDatabaseServer(std::u16string& name) {
  const std::string connection = ProductValue(u"DatabaseServer");
  if (connection.empty()) return std::nullopt;
  name = u"DatabaseServer";
  std::string recorder = ProductValue(u"RecorderId");
  if (recorder.empty()) recorder = HostName();
  DatabaseServer server = CheckedDatabaseServer(connection, recorder);
  server.deadlines = ReadServerDeadlines();
  return server;
}

}  // namespace mav::dbclient
