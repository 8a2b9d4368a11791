// One SQLite connection to a hive file, with its prepared statements kept for reuse.
// Not thread-safe by itself: the hive that owns it serialises every use.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <unordered_map>

namespace mav::platform::registry {

class SqliteConnection {
 public:
  // Opens the file (creating it when create is set) with the registry's busy timeout.
  // Throws RegistryError.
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
  bool IsReadOnly() const;
  long long LastInsertId() const;
  // Rows changed by the last statement.
  int Changes() const;
  // Throws the RegistryError for rc.
  [[noreturn]] void Fail(int rc) const;

  // Lets go of the connection without closing it: a forked child must not touch the
  // parent's SQLite state, so it leaks it and opens its own.
  void Abandon();

 private:
  explicit SqliteConnection(sqlite3* db) : m_db(db) {}
  sqlite3* m_db;
  std::unordered_map<const char*, sqlite3_stmt*> m_statements;
};

}  // namespace mav::platform::registry
