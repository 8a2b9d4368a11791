#include "components/dbclient/Transaction.h"

#include "components/dbclient/StatementRun.h"

namespace mav::dbclient {

Transaction::Transaction(VideoStatements& statements, Kind kind) : m_statements(statements) {
  StatementRun(kind == Write ? m_statements.begin : m_statements.beginRead).Run();
  m_open = true;
}

Transaction::~Transaction() {
  // SQLite may have rolled back by itself already after some failures.
  if (m_open && m_statements.rollback.Connection().InTransaction()) {
    sqlite3_stmt* rollback = m_statements.rollback.Handle();
    sqlite3_step(rollback);
    sqlite3_reset(rollback);
  }
}

void Transaction::Commit() {
  StatementRun(m_statements.commit).Run();
  m_open = false;
}

}  // namespace mav::dbclient
