#include "SqliteConnection.h"

#include <cerrno>
#include <cstdlib>

#include "RegistryError.h"
#include "SqliteStatus.h"

namespace mav::platform::registry {

namespace {

// Another process may hold the hive for a write; wait this long before giving up.
constexpr int kBusyTimeoutMs = 10000;

}  // namespace

// MAV_REGISTRY_BUSY_TIMEOUT_MS, a count of milliseconds, replaces the default.
int BusyTimeoutMs() {
  const char* setting = std::getenv("MAV_REGISTRY_BUSY_TIMEOUT_MS");
  if (!setting || !*setting) return kBusyTimeoutMs;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(setting, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > 3600000) return kBusyTimeoutMs;
  return static_cast<int>(value);
}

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
  std::unique_ptr<SqliteConnection> connection(new SqliteConnection(db));
  connection->m_busyTimeoutMs = BusyTimeoutMs();
  sqlite3_busy_handler(db, &SqliteConnection::OnBusy, connection.get());
  return connection;
}

int SqliteConnection::OnBusy(void* self, int attempt) {
  auto* connection = static_cast<SqliteConnection*>(self);
  if (attempt == 0) connection->m_busySince = std::chrono::steady_clock::now();
  try {
    if (connection->m_waitTurn && connection->m_waitTurn()) {
      // The time waited in the queue is no time waited on the file.
      connection->m_busySince = std::chrono::steady_clock::now();
      return 1;
    }
  } catch (...) {
    // Nothing may be thrown through SQLite; without the queue the connection polls.
  }
  // Short sleeps first, as SQLite's own handler does: most locks are held for a moment.
  static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  constexpr int kSteps = sizeof kDelaysMs / sizeof kDelaysMs[0];
  auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - connection->m_busySince)
          .count();
  if (waited >= connection->m_busyTimeoutMs) return 0;
  int delay = kDelaysMs[attempt < kSteps ? attempt : kSteps - 1];
  if (delay > connection->m_busyTimeoutMs - waited) delay = static_cast<int>(connection->m_busyTimeoutMs - waited);
  sqlite3_sleep(delay);
  return 1;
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

bool SqliteConnection::HoldsReadLock() const { return sqlite3_txn_state(m_db, "main") >= SQLITE_TXN_READ; }

bool SqliteConnection::IsReadOnly() const { return sqlite3_db_readonly(m_db, "main") == 1; }

long long SqliteConnection::LastInsertId() const { return sqlite3_last_insert_rowid(m_db); }

int SqliteConnection::Changes() const { return sqlite3_changes(m_db); }

void SqliteConnection::Fail(int rc) const { throw RegistryError(Win32FromSqlite(rc, m_db)); }

}  // namespace mav::platform::registry
