// One SQLite connection to a hive file, with its prepared statements kept for reuse.
// Not thread-safe by itself: the hive that owns it serialises every use.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace mav::platform::registry {

// How long a call waits for a hive that something other than our writers' lock keeps busy:
// 10 s, or MAV_REGISTRY_BUSY_TIMEOUT_MS.
int BusyTimeoutMs();

class SqliteConnection {
 public:
  // Opens the file (creating it when create is set). Throws RegistryError.
  static std::unique_ptr<SqliteConnection> Open(const std::string& path, bool create);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // The cached statement for sql, which must be a string literal (its address is the key).
  sqlite3_stmt* Prepare(const char* sql);
  // Runs statements that take no parameters and return no rows.
  void Exec(const char* sql);
  // Ends an open transaction, if any, ignoring failures: used on the way out of an error.
  void RollbackQuietly();
  bool InTransaction() const;
  // Whether the open transaction has read the file, and so holds SQLite's shared lock on it.
  bool HoldsReadLock() const;
  bool IsReadOnly() const;
  long long LastInsertId() const;
  // Rows changed by the last statement.
  int Changes() const;
  // Throws the RegistryError for rc.
  [[noreturn]] void Fail(int rc) const;

  // When the file is locked, the connection first asks waitTurn, which may wait for the
  // lock's holder and return true to try again at once; otherwise it sleeps and tries again
  // until the busy timeout has passed, then fails with ERROR_BUSY.
  void SetWaitTurn(std::function<bool()> waitTurn) { m_waitTurn = std::move(waitTurn); }

  // Lets go of the connection without closing it: a forked child must not touch the
  // parent's SQLite state, so it leaks it and opens its own.
  void Abandon();

 private:
  explicit SqliteConnection(sqlite3* db) : m_db(db) {}
  static int OnBusy(void* self, int attempt);

  sqlite3* m_db;
  std::function<bool()> m_waitTurn;
  std::chrono::steady_clock::time_point m_busySince;
  int m_busyTimeoutMs = 0;
  std::unordered_map<const char*, sqlite3_stmt*> m_statements;
};

}  // namespace mav::platform::registry
