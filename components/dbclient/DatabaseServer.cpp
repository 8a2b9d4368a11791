#include "components/dbclient/DatabaseServer.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <memory>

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

using Options = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

std::string OptionValue(const PQconninfoOption* options, const char* keyword) {
  for (const PQconninfoOption* option = options; option->keyword; ++option)
    if (std::string(option->keyword) == keyword && option->val) return option->val;
  return {};
}

}  // namespace

DatabaseServer CheckedDatabaseServer(const std::string& connection, const std::string& recorder) {
  // libpq's own message would quote the part it did not understand, which may be a secret.
  char* parseError = nullptr;
  Options options(PQconninfoParse(connection.c_str(), &parseError), &PQconninfoFree);
  PQfreemem(parseError);
  if (!options) Refuse("not a connection string or URI libpq takes");
  if (!OptionValue(options.get(), "password").empty() || !OptionValue(options.get(), "sslpassword").empty())
    Refuse("holds a password; keep it in .pgpass, PGPASSFILE or the service file instead");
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
