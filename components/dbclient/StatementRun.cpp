/*
 * Runs a borrowed prepared statement: values are bound, rows stepped and columns read on one
 * shared handle, and a failing bind or step ends in the connection's Fail, which throws.
 */
#include "components/dbclient/StatementRun.h"

namespace mav::dbclient {

StatementRun::~StatementRun() {
  // Reset returns the error of a failed step once more; Step has thrown it already, so it is
  // dropped here.
  sqlite3_reset(m_statement.Handle());
  sqlite3_clear_bindings(m_statement.Handle());
}

StatementRun& StatementRun::Bind(int index, int64_t value) {
  int rc = sqlite3_bind_int64(m_statement.Handle(), index, value);
  if (rc != SQLITE_OK) m_statement.Connection().Fail(rc);
  return *this;
}

StatementRun& StatementRun::Bind(int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the string may be a temporary.
  int rc = sqlite3_bind_text64(m_statement.Handle(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) m_statement.Connection().Fail(rc);
  return *this;
}

bool StatementRun::Step() {
  int rc = sqlite3_step(m_statement.Handle());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  m_statement.Connection().Fail(rc);
}

void StatementRun::Run() {
  while (Step()) {
  }
}

std::string StatementRun::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement.Handle(), column));
  // Asked after the text, so it counts the bytes of the UTF-8 form; a NULL column reads as an
  // empty string.
  int size = sqlite3_column_bytes(m_statement.Handle(), column);
  return text ? std::string(text, static_cast<size_t>(size)) : std::string();
}

}  // namespace mav::dbclient
