#include "components/dbclient/SqliteConnection.h"

#include <cerrno>

#include "components/dbclient/DatabaseError.h"

namespace mav::dbclient {

namespace {
// The recorder writes while the storage manager reads: wait this long for the other side.
constexpr int kBusyTimeoutMs = 10000;
}  // namespace

std::unique_ptr<SqliteConnection> SqliteConnection::Open(const std::string& path, bool create) {
  sqlite3* db = nullptr;
  // The owner's mutex serialises threads; SQLite's own mutexes would only add cost.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    DatabaseError error = SqliteFailure(rc, db);
    sqlite3_close(db);
    throw error;  // NOLINT(misc-throw-by-value-catch-by-reference): the text is read before the close
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return std::unique_ptr<SqliteConnection>(new SqliteConnection(db));
}

SqliteConnection::~SqliteConnection() { sqlite3_close(m_db); }

void SqliteConnection::Exec(const char* sql) {
  int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc);
}

int64_t SqliteConnection::QueryNumber(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(statement);
  int64_t value = rc == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
  sqlite3_finalize(statement);
  if (rc != SQLITE_OK) Fail(rc);
  return value;
}

void SqliteConnection::Fail(int rc) const { throw SqliteFailure(rc, m_db); }

}  // namespace mav::dbclient
