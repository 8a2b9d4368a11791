// One libpq connection to the database server that keeps the video database. Not thread-safe
// by itself: the ServerVideoDatabase that owns it serialises every use.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mav::dbclient {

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

class ServerConnection {
 public:
  // Throws DatabaseError: ERROR_CONNECTION_REFUSED when the server cannot be reached.
  static std::unique_ptr<ServerConnection> Open(const std::string& connection);
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // True once the server has gone away (a restart); Reconnect then opens a new session,
  // which knows none of the prepared statements.
  bool Lost() const { return PQstatus(m_connection) != CONNECTION_OK; }
  void Reconnect();
  bool InTransaction() const { return PQtransactionStatus(m_connection) != PQTRANS_IDLE; }
  // Undoes an open transaction, when the server is still there to undo it.
  void RollbackQuietly() noexcept;

  // Runs statements that take no parameters (the schema, BEGIN, COMMIT). Throws DatabaseError.
  void Exec(const char* sql);
  // The rows of a statement that takes no parameters. Throws DatabaseError.
  ServerResult Query(const char* sql);
  void Prepare(const char* name, const char* sql);
  // Throws DatabaseError: ERROR_CONNECTION_ABORTED when the connection was lost on the way.
  ServerResult Run(const char* name, const ServerParams& params);

 private:
  explicit ServerConnection(PGconn* connection) : m_connection(connection) {}
  ServerResult Checked(PGresult* result);

  PGconn* m_connection;
};

}  // namespace mav::dbclient
