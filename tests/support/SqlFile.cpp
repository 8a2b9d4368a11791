/*
 * Opens an existing database, runs the statements in one call and closes it again, so no
 * connection outlives RunSql.
 */
#include "support/SqlFile.h"

#include <sqlite3.h>

#include <stdexcept>

namespace mav::test {

namespace {

// Each row overwrites the last; a NULL first column becomes "".
int KeepLastRow(void* last, int columns, char** values, char**) {
  *static_cast<std::string*>(last) = columns > 0 && values[0] ? values[0] : "";
  return 0;
}

}  // namespace

std::string RunSql(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string last;
  char* message = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), KeepLastRow, &last, &message);
  // Copied before sqlite3_free and sqlite3_close, which end the life of both message sources.
  std::string error = rc == SQLITE_OK ? "" : message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error(file + ": " + error);
  return last;
}

}  // namespace mav::test
