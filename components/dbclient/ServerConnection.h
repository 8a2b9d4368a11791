// One libpq connection to the database server that keeps the video database, every wait on it
// bounded: the socket is non-blocking and each call waits at most until the deadline its owner
// set. Not thread-safe by itself: the ServerVideoDatabase that owns it serialises every use.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/dbclient/DatabaseError.h"
#include "components/dbclient/DatabaseServer.h"
#include "components/dbclient/ServerText.h"
#include "platform/WinError.h"

namespace mav::dbclient {

using ServerClock = std::chrono::steady_clock;

// The values bound to one statement, in order; every one of them a parameter, never SQL text.
class ServerParams {
 public:
  ServerParams& Add(int64_t value) {
    m_values.push_back(std::to_string(value));
    return *this;
  }
  ServerParams& Add(const std::string& value) {
    m_values.push_back(value);
    return *this;
  }
  int Count() const { return static_cast<int>(m_values.size()); }
  std::vector<const char*> Pointers() const;

 private:
  std::vector<std::string> m_values;
};

// The rows of one statement, in text form.
class ServerResult {
 public:
  explicit ServerResult(PGresult* result) : m_result(result, &PQclear) {}
  int Rows() const { return PQntuples(m_result.get()); }
  bool IsNull(int row, int column) const { return PQgetisnull(m_result.get(), row, column) != 0; }
  int64_t Int(int row, int column) const;  // 0 for NULL
  std::string Text(int row, int column) const { return PQgetvalue(m_result.get(), row, column); }
  // The rows a DELETE or UPDATE touched.
  int64_t Changes() const;

 private:
  std::unique_ptr<PGresult, decltype(&PQclear)> m_result;
};

// The failure of a call on the server that had allowed and was not answered in it.
DatabaseError ServerTimeout(std::chrono::milliseconds allowed);

// Whether a failure says that the server was not there to answer (it did not answer in time,
// refused the connection or dropped it), rather than that it answered no.
bool ServerAway(HRESULT result);

class ServerConnection {
 public:
  // Connects within the server's write deadline. Throws DatabaseError: ERROR_CONNECTION_REFUSED
  // when the server cannot be reached or refuses, ERROR_TIMEOUT when it has not answered in time.
  static std::unique_ptr<ServerConnection> Open(const DatabaseServer& server);
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // Every call from now on must be answered by the deadline. One that is not is cancelled on
  // the server, the connection is closed (Lost) and the call throws ERROR_TIMEOUT, naming
  // allowed as what the call had.
  void SetDeadline(ServerClock::time_point deadline, std::chrono::milliseconds allowed) {
    m_deadline = deadline;
    m_allowed = allowed;
  }

  // True once the connection is gone (the server went away, or a call passed its deadline); a
  // new one must then be opened, which knows none of the prepared statements.
  bool Lost() const { return !m_connection || PQstatus(m_connection) != CONNECTION_OK; }
  bool InTransaction() const { return !Lost() && PQtransactionStatus(m_connection) != PQTRANS_IDLE; }
  // Undoes an open transaction, when the server is still there to undo it by the deadline.
  void RollbackQuietly() noexcept;

  // Runs statements that take no parameters (the schema, BEGIN, COMMIT). Throws DatabaseError.
  void Exec(const char* sql);
  // The rows of a statement that takes no parameters. Throws DatabaseError.
  ServerResult Query(const char* sql);
  void Prepare(const char* name, const char* sql);
  // Throws DatabaseError: ERROR_CONNECTION_ABORTED when the connection was lost on the way.
  ServerResult Run(const char* name, const ServerParams& params);

 private:
  ServerConnection(PGconn* connection, ServerText text) : m_connection(connection), m_text(std::move(text)) {}
  // Waits for the whole answer to what was just sent; the last result, checked.
  ServerResult Answer(int sent);
  // Gives the connection up after a deadline passed: asks the server to cancel what it runs,
  // without waiting for it, and closes.
  [[noreturn]] void Abandon();
  ServerResult Checked(PGresult* result);

  PGconn* m_connection;
  ServerClock::time_point m_deadline;
  std::chrono::milliseconds m_allowed{0};
  const ServerText m_text;  // every libpq or server text goes through it before a line shows it
};

}  // namespace mav::dbclient
