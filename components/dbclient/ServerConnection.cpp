#include "components/dbclient/ServerConnection.h"

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "components/dbclient/DatabaseError.h"
#include "components/server/ComponentServer.h"

namespace mav::dbclient {

namespace {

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

// Waits until the socket is ready as asked or the deadline passes; false then.
bool WaitForSocket(int socket, bool forReading, bool forWriting, ServerClock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ServerClock::now()).count();
    if (left <= 0) return false;
    pollfd watched{socket, static_cast<short>((forReading ? POLLIN : 0) | (forWriting ? POLLOUT : 0)), 0};
    const int ready = poll(&watched, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // let libpq find and report what is wrong
  }
}

// The cancel request waits for the server to close its connection, which a stopped server
// never does: it runs on a thread of its own that nobody waits for, keeping the library loaded.
void CancelInBackground(PGcancel* cancel) {
  if (!cancel) return;
  mav::component::ServerLock::Lock();
  try {
    std::thread([cancel] {
      char reason[256];
      PQcancel(cancel, reason, sizeof reason);
      PQfreeCancel(cancel);
      mav::component::ServerLock::Unlock();
    }).detach();
  } catch (...) {
    PQfreeCancel(cancel);  // no thread to spare: the server ends the work when it sees the close
    mav::component::ServerLock::Unlock();
  }
}

}  // namespace

DatabaseError ServerTimeout(std::chrono::milliseconds allowed) {
  return DatabaseError(HRESULT_FROM_WIN32(ERROR_TIMEOUT),
                       "the server did not answer within " + std::to_string(allowed.count()) + " ms");
}

bool ServerAway(HRESULT result) {
  return result == HRESULT_FROM_WIN32(ERROR_TIMEOUT) || result == HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED) ||
         result == HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED);
}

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

std::unique_ptr<ServerConnection> ServerConnection::Open(const DatabaseServer& server) {
  // Its callers wait no longer than their own deadlines (ConnectAttempt.h); the attempt itself
  // may take the longer write deadline, so that a host of a list that does not answer is left
  // for the next one after libpq's connect_timeout.
  const std::chrono::milliseconds allowed = server.deadlines.write;
  const ServerClock::time_point deadline = ServerClock::now() + allowed;
  // A link that dies without a word (a cable, a paused machine) is found by the kernel within
  // the write deadline rather than the system's default of minutes. These come before the
  // configured string, which may say otherwise; what follows it wins over what it says.
  const std::string userTimeout = std::to_string(server.deadlines.write.count());
  const std::pair<const char*, const char*> settings[] = {{"connect_timeout", "2"},
                                                          {"keepalives", "1"},
                                                          {"keepalives_idle", "5"},
                                                          {"keepalives_interval", "2"},
                                                          {"keepalives_count", "3"},
                                                          {"tcp_user_timeout", userTimeout.c_str()},
                                                          {"dbname", server.connection.c_str()},
                                                          {"client_encoding", "UTF8"},
                                                          {"application_name", "MavDBClient"}};
  std::vector<const char*> keywords, values;
  for (const auto& [keyword, value] : settings) {
    keywords.push_back(keyword);
    values.push_back(value);
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* handle = PQconnectStartParams(keywords.data(), values.data(), 1);
  if (!handle) throw DatabaseError(E_OUTOFMEMORY, "out of memory for a connection");
  std::unique_ptr<ServerConnection> connection(new ServerConnection(handle, ServerText(server.connection)));
  connection->SetDeadline(deadline, allowed);
  PostgresPollingStatusType state = PQstatus(handle) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED)
      throw DatabaseError(HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED),
                          "could not connect: " + connection->m_text.Clean(PQerrorMessage(handle)));
    // The socket may change from one address of the server to the next.
    if (!WaitForSocket(PQsocket(handle), state == PGRES_POLLING_READING, state == PGRES_POLLING_WRITING, deadline))
      throw ServerTimeout(allowed);
    state = PQconnectPoll(handle);
  }
  if (PQsetnonblocking(handle, 1) != 0)
    throw DatabaseError(HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED),
                        "could not connect: " + connection->m_text.Clean(PQerrorMessage(handle)));
  // Notices (a table already there) are not the recorder's business.
  PQsetNoticeProcessor(
      handle, [](void*, const char*) {}, nullptr);
  return connection;
}

ServerConnection::~ServerConnection() {
  if (m_connection) PQfinish(m_connection);
}

void ServerConnection::Abandon() {
  PGcancel* cancel = PQgetCancel(m_connection);
  // Non-blocking: the goodbye is left in the socket's buffer, never waited on.
  PQfinish(m_connection);
  m_connection = nullptr;
  CancelInBackground(cancel);
  throw ServerTimeout(m_allowed);
}

ServerResult ServerConnection::Answer(int sent) {
  if (!sent) return Checked(nullptr);
  PGresult* last = nullptr;
  for (;;) {
    // What is still to send goes out as the server takes it; then its answer is read as it comes.
    const int unsent = PQflush(m_connection);
    if (unsent < 0) break;
    if (unsent == 0 && !PQisBusy(m_connection)) {
      PGresult* next = PQgetResult(m_connection);
      if (!next) break;
      // The first failure of a string of statements is the one to report.
      if (last && PQresultStatus(last) == PGRES_FATAL_ERROR) {
        PQclear(next);
      } else {
        PQclear(last);
        last = next;
      }
      continue;
    }
    if (!WaitForSocket(PQsocket(m_connection), true, unsent > 0, m_deadline)) {
      PQclear(last);
      Abandon();
    }
    if (!PQconsumeInput(m_connection)) break;
  }
  return Checked(last);
}

ServerResult ServerConnection::Checked(PGresult* raw) {
  ServerResult result(raw);
  ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
  if (Lost() || !raw)
    throw DatabaseError(
        HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED),
        "connection to the server lost: " + m_text.Clean(m_connection ? PQerrorMessage(m_connection) : nullptr));
  // The primary message only: the detail may quote the row's values.
  const char* message = PQresultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY);
  throw DatabaseError(HResultFromSqlState(PQresultErrorField(raw, PG_DIAG_SQLSTATE)),
                      m_text.Clean(message ? message : PQerrorMessage(m_connection)));
}

void ServerConnection::RollbackQuietly() noexcept {
  if (!InTransaction()) return;
  try {
    Exec("ROLLBACK");
  } catch (...) {
    // The server undoes it when the connection closes.
  }
}

void ServerConnection::Exec(const char* sql) { Query(sql); }

ServerResult ServerConnection::Query(const char* sql) {
  if (Lost()) return Checked(nullptr);
  return Answer(PQsendQuery(m_connection, sql));
}

void ServerConnection::Prepare(const char* name, const char* sql) {
  if (Lost()) Checked(nullptr);
  Answer(PQsendPrepare(m_connection, name, sql, 0, nullptr));
}

ServerResult ServerConnection::Run(const char* name, const ServerParams& params) {
  if (Lost()) return Checked(nullptr);
  std::vector<const char*> values = params.Pointers();
  return Answer(PQsendQueryPrepared(m_connection, name, params.Count(), values.data(), nullptr, nullptr, 0));
}

}  // namespace mav::dbclient
