/*
 * Runs one use of a statement the connection caches by the literal's address: chained binds go in,
 * Step brings rows out, and the destructor hands the statement back. Two live queries on the same
 * literal share one statement, so the first must end before the second starts.
 */
#include "SqliteQuery.h"

namespace mav::platform::registry {

SqliteQuery::SqliteQuery(SqliteConnection& connection, const char* sql)
    : m_connection(connection), m_statement(connection.Prepare(sql)) {}

SqliteQuery::~SqliteQuery() {
  // Reset ends the run but leaves the bindings in place, so they are cleared too; a later use then
  // sees NULL for a parameter it does not bind.
  sqlite3_reset(m_statement);
  sqlite3_clear_bindings(m_statement);
}

SqliteQuery& SqliteQuery::Bind(int index, int64_t value) {
  int rc = sqlite3_bind_int64(m_statement, index, value);
  if (rc != SQLITE_OK) m_connection.Fail(rc);
  return *this;
}

SqliteQuery& SqliteQuery::Bind(int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go before Step.
  int rc = sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) m_connection.Fail(rc);
  return *this;
}

SqliteQuery& SqliteQuery::BindBytes(int index, const void* data, size_t size) {
  // A null pointer would bind NULL, and an empty value must stay an empty BLOB.
  int rc = size == 0 ? sqlite3_bind_zeroblob(m_statement, index, 0)
                     : sqlite3_bind_blob64(m_statement, index, data, size, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) m_connection.Fail(rc);
  return *this;
}

bool SqliteQuery::Step() {
  int rc = sqlite3_step(m_statement);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  m_connection.Fail(rc);
}

void SqliteQuery::Run() {
  while (Step()) {
  }
}

int64_t SqliteQuery::Int(int column) const { return sqlite3_column_int64(m_statement, column); }

std::string SqliteQuery::Text(int column) const {
  // The text is fetched before its size, since fetching may convert the value to UTF-8 and change
  // the byte count. SQL NULL yields an empty string.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
  int size = sqlite3_column_bytes(m_statement, column);
  return text ? std::string(text, static_cast<size_t>(size)) : std::string();
}

std::string SqliteQuery::Bytes(int column) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
  int size = sqlite3_column_bytes(m_statement, column);
  return data ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace mav::platform::registry
