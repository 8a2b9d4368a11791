/*
 * Brackets reads between shared begin and commit statements; leaving scope without a successful
 * End rolls back.
 */
#include "components/dbclient/ReadTransaction.h"

#include "components/dbclient/StatementRun.h"

namespace mav::dbclient {

ReadTransaction::ReadTransaction(VideoStatements& statements) : m_statements(statements) {
  StatementRun(m_statements.beginRead).Run();
  m_open = true;
}

ReadTransaction::~ReadTransaction() {
  // SQLite may already have rolled back after an error.
  if (m_open && m_statements.rollback.Connection().InTransaction()) {
    sqlite3_stmt* rollback = m_statements.rollback.Handle();
    // The result is ignored, since a destructor must not throw.
    sqlite3_step(rollback);
    sqlite3_reset(rollback);
  }
}

void ReadTransaction::End() {
  StatementRun(m_statements.commit).Run();
  m_open = false;
}

}  // namespace mav::dbclient
