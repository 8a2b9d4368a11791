// A statement prepared once on a connection and kept for every later use of it.
#pragma once

#include <sqlite3.h>

#include "components/dbclient/SqliteConnection.h"

namespace mav::dbclient {

class PreparedStatement {
 public:
  // Throws DatabaseError, e.g. when a table it names is missing.
  PreparedStatement(SqliteConnection& connection, const char* sql);
  ~PreparedStatement() { sqlite3_finalize(m_statement); }
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;

  SqliteConnection& Connection() const { return m_connection; }
  sqlite3_stmt* Handle() const { return m_statement; }

 private:
  SqliteConnection& m_connection;
  sqlite3_stmt* m_statement = nullptr;
};

}  // namespace mav::dbclient
