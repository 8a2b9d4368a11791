#include "components/dbclient/ServerConnection.h"

#include <cstdlib>
#include <cstring>

#include "components/dbclient/DatabaseError.h"

namespace mav::dbclient {

namespace {

// libpq's messages run over several lines (a hint after the reason); a diagnostic line takes
// the first.
std::string FirstLine(const char* message) {
  std::string text = message ? message : "";
  size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  return text.empty() ? std::string("no reason given") : text;
}

bool StartsWith(const char* text, const char* prefix) {
  return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The result for a statement the server refused, by its SQLSTATE.
HRESULT HResultFromSqlState(const char* state) {
  if (!state) return HRESULT_FROM_WIN32(ERROR_DATABASE_FAILURE);
  // A total passing 2^63 - 1, or a value a CHECK refuses: the caller's input.
  if (StartsWith(state, "22003") || StartsWith(state, "23514")) return E_INVALIDARG;
  if (StartsWith(state, "40") || StartsWith(state, "55P03")) return HRESULT_FROM_WIN32(ERROR_BUSY);
  if (StartsWith(state, "53100")) return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
  if (StartsWith(state, "53")) return E_OUTOFMEMORY;
  if (StartsWith(state, "42501") || StartsWith(state, "28") || StartsWith(state, "25006")) return E_ACCESSDENIED;
  // The server going away: a shutdown or restart, or the link itself.
  if (StartsWith(state, "08") || StartsWith(state, "57P")) return HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED);
  return HRESULT_FROM_WIN32(ERROR_DATABASE_FAILURE);
}

}  // namespace

std::vector<const char*> ServerParams::Pointers() const {
  std::vector<const char*> pointers;
  pointers.reserve(m_values.size());
  for (const std::string& value : m_values) pointers.push_back(value.c_str());
  return pointers;
}

int64_t ServerResult::Int(int row, int column) const {
  if (IsNull(row, column)) return 0;
  return std::strtoll(PQgetvalue(m_result.get(), row, column), nullptr, 10);
}

int64_t ServerResult::Changes() const { return std::strtoll(PQcmdTuples(m_result.get()), nullptr, 10); }

std::unique_ptr<ServerConnection> ServerConnection::Open(const std::string& connection) {
  // The configured string first, expanded; what follows it wins over what it says.
  const char* keywords[] = {"dbname", "client_encoding", "application_name", nullptr};
  const char* values[] = {connection.c_str(), "UTF8", "MavDBClient", nullptr};
  PGconn* handle = PQconnectdbParams(keywords, values, 1);
  if (!handle) throw DatabaseError(E_OUTOFMEMORY, "out of memory for a connection");
  if (PQstatus(handle) != CONNECTION_OK) {
    std::string reason = "could not connect: " + FirstLine(PQerrorMessage(handle));
    PQfinish(handle);
    throw DatabaseError(HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED), reason);
  }
  // Notices (a table already there) are not the recorder's business.
  PQsetNoticeProcessor(
      handle, [](void*, const char*) {}, nullptr);
  return std::unique_ptr<ServerConnection>(new ServerConnection(handle));
}

ServerConnection::~ServerConnection() { PQfinish(m_connection); }

void ServerConnection::Reconnect() {
  PQreset(m_connection);
  if (PQstatus(m_connection) != CONNECTION_OK)
    throw DatabaseError(HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED),
                        "could not connect: " + FirstLine(PQerrorMessage(m_connection)));
  PQsetNoticeProcessor(
      m_connection, [](void*, const char*) {}, nullptr);
}

ServerResult ServerConnection::Checked(PGresult* raw) {
  ServerResult result(raw);
  ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
  if (Lost() || !raw)
    throw DatabaseError(HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED),
                        "connection to the server lost: " + FirstLine(PQerrorMessage(m_connection)));
  // The primary message only: the detail may quote the row's values.
  const char* message = PQresultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY);
  throw DatabaseError(HResultFromSqlState(PQresultErrorField(raw, PG_DIAG_SQLSTATE)),
                      FirstLine(message ? message : PQerrorMessage(m_connection)));
}

void ServerConnection::RollbackQuietly() noexcept {
  if (!Lost() && InTransaction()) PQclear(PQexec(m_connection, "ROLLBACK"));
}

void ServerConnection::Exec(const char* sql) { Checked(PQexec(m_connection, sql)); }

ServerResult ServerConnection::Query(const char* sql) { return Checked(PQexec(m_connection, sql)); }

void ServerConnection::Prepare(const char* name, const char* sql) {
  Checked(PQprepare(m_connection, name, sql, 0, nullptr));
}

ServerResult ServerConnection::Run(const char* name, const ServerParams& params) {
  std::vector<const char*> values = params.Pointers();
  return Checked(PQexecPrepared(m_connection, name, params.Count(), values.data(), nullptr, nullptr, 0));
}

}  // namespace mav::dbclient
