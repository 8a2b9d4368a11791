/*
 * Prepares SQL for lasting reuse; on failure it finalizes before throwing, since a throwing
 * constructor gets no destructor call.
 */
#include "components/dbclient/PreparedStatement.h"

namespace mav::dbclient {

PreparedStatement::PreparedStatement(SqliteConnection& connection, const char* sql) : m_connection(connection) {
  int rc = sqlite3_prepare_v3(connection.Handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &m_statement, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(m_statement);
    connection.Fail(rc);
  }
}

}  // namespace mav::dbclient
