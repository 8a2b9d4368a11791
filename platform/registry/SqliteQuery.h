// One run of a cached statement: bind parameters by position, step through the rows, and
// the statement is reset for its next use when the query goes out of scope.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "SqliteConnection.h"

namespace mav::platform::registry {

class SqliteQuery {
 public:
  SqliteQuery(SqliteConnection& connection, const char* sql);
  ~SqliteQuery();
  SqliteQuery(const SqliteQuery&) = delete;
  SqliteQuery& operator=(const SqliteQuery&) = delete;

  // Parameters count from 1, as in SQL. Throw RegistryError.
  SqliteQuery& Bind(int index, int64_t value);
  SqliteQuery& Bind(int index, const std::string& text);
  // Binds the bytes as a BLOB; an empty one is an empty BLOB, never NULL.
  SqliteQuery& BindBytes(int index, const void* data, size_t size);

  // True while a row is there; false when done. Throws RegistryError on failure.
  bool Step();
  // Runs a statement that returns no rows.
  void Run();

  // Columns count from 0.
  int64_t Int(int column) const;
  std::string Text(int column) const;
  std::string Bytes(int column) const;

 private:
  SqliteConnection& m_connection;
  sqlite3_stmt* m_statement;
};

}  // namespace mav::platform::registry
