#include "components/dbclient/WriteTransaction.h"

#include "components/dbclient/StatementRun.h"

namespace mav::dbclient {

WriteTransaction::WriteTransaction(VideoStatements& statements) : m_statements(statements) {
  StatementRun(m_statements.begin).Run();
  m_open = true;
}

WriteTransaction::~WriteTransaction() {
  // SQLite may have rolled back by itself already after some failures.
  if (m_open && m_statements.rollback.Connection().InTransaction()) {
    sqlite3_stmt* rollback = m_statements.rollback.Handle();
    sqlite3_step(rollback);
    sqlite3_reset(rollback);
  }
}

void WriteTransaction::Commit() {
  StatementRun(m_statements.commit).Run();
  m_open = false;
}

}  // namespace mav::dbclient
