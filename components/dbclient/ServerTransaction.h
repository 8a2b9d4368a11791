// A transaction on the database server, rolled back on every way out unless committed.
#pragma once

#include "components/dbclient/ServerConnection.h"

namespace mav::dbclient {

class ServerTransaction {
 public:
  explicit ServerTransaction(ServerConnection& connection) : m_connection(connection) { m_connection.Exec("BEGIN"); }
  ~ServerTransaction() {
    if (m_open) m_connection.RollbackQuietly();
  }
  ServerTransaction(const ServerTransaction&) = delete;
  ServerTransaction& operator=(const ServerTransaction&) = delete;
  void Commit() {
    m_connection.Exec("COMMIT");
    m_open = false;
  }

 private:
  ServerConnection& m_connection;
  bool m_open = true;
};

}  // namespace mav::dbclient
