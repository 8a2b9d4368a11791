// One SQLite connection to the video database file. Not thread-safe by itself: the
// VideoDatabase that owns it serialises every use.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

namespace mav::dbclient {

class SqliteConnection {
 public:
  // Opens the file, creating an empty one when create is set; waits for other writers up to
  // the busy timeout. Throws DatabaseError.
  static std::unique_ptr<SqliteConnection> Open(const std::string& path, bool create);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* Handle() const { return m_db; }
  // Runs statements that take no parameters (the schema, pragmas). Throws DatabaseError.
  void Exec(const char* sql);
  // The value of a pragma or query that gives one number.
  int64_t QueryNumber(const char* sql);
  int64_t LastInsertId() const { return sqlite3_last_insert_rowid(m_db); }
  int Changes() const { return sqlite3_changes(m_db); }
  bool InTransaction() const { return sqlite3_get_autocommit(m_db) == 0; }
  [[noreturn]] void Fail(int rc) const;

 private:
  explicit SqliteConnection(sqlite3* db) : m_db(db) {}
  sqlite3* m_db;
};

}  // namespace mav::dbclient
