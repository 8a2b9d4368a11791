#include "SqliteConnection.h"

#include "RegistryError.h"
#include "SqliteStatus.h"

namespace mav::platform::registry {

namespace {
// Another process may hold the hive for a write; wait this long before giving up.
constexpr int kBusyTimeoutMs = 10000;
}  // namespace

std::unique_ptr<SqliteConnection> SqliteConnection::Open(const std::string& path, bool create) {
  sqlite3* db = nullptr;
  // The hive's own lock serialises threads; SQLite's mutexes would only add cost.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    LSTATUS code = Win32FromSqlite(rc, db);
    sqlite3_close(db);
    throw RegistryError(code);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return std::unique_ptr<SqliteConnection>(new SqliteConnection(db));
}

SqliteConnection::~SqliteConnection() {
  if (!m_db) return;
  for (auto& entry : m_statements) sqlite3_finalize(entry.second);
  sqlite3_close(m_db);
}

void SqliteConnection::Abandon() {
  m_statements.clear();
  m_db = nullptr;
}

sqlite3_stmt* SqliteConnection::Prepare(const char* sql) {
  auto found = m_statements.find(sql);
  if (found != m_statements.end()) return found->second;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    Fail(rc);
  }
  m_statements.emplace(sql, statement);
  return statement;
}

void SqliteConnection::Exec(const char* sql) {
  int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc);
}

void SqliteConnection::RollbackQuietly() {
  if (InTransaction()) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool SqliteConnection::InTransaction() const { return sqlite3_get_autocommit(m_db) == 0; }

bool SqliteConnection::IsReadOnly() const { return sqlite3_db_readonly(m_db, "main") == 1; }

long long SqliteConnection::LastInsertId() const { return sqlite3_last_insert_rowid(m_db); }

int SqliteConnection::Changes() const { return sqlite3_changes(m_db); }

void SqliteConnection::Fail(int rc) const { throw RegistryError(Win32FromSqlite(rc, m_db)); }

}  // namespace mav::platform::registry
