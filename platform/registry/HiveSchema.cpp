#include "HiveSchema.h"

#include "RegistryError.h"
#include "SqliteQuery.h"

namespace mav::platform::registry {

namespace {

// "MAVR": marks the file as a hive, so another program's database is never taken for one.
constexpr int64_t kApplicationId = 0x4D415652;
constexpr int64_t kFormatVersion = 1;

int64_t PragmaNumber(SqliteConnection& connection, const char* sql) {
  SqliteQuery query(connection, sql);
  return query.Step() ? query.Int(0) : 0;
}

}  // namespace

SchemaState InspectSchema(SqliteConnection& connection) {
  int64_t application = PragmaNumber(connection, "PRAGMA application_id");
  if (application == kApplicationId) {
    if (PragmaNumber(connection, "PRAGMA user_version") != kFormatVersion) throw RegistryError(ERROR_BADDB);
    return SchemaState::Ready;
  }
  if (application == 0 && PragmaNumber(connection, "SELECT count(*) FROM sqlite_master") == 0)
    return SchemaState::Empty;
  throw RegistryError(ERROR_BADDB);
}

void CreateSchema(SqliteConnection& connection) {
  // AUTOINCREMENT: a key id is never given again, so a handle to a deleted key cannot
  // silently reach a newer key that took its place.
  connection.Exec(
      "CREATE TABLE keys ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " parent INTEGER REFERENCES keys(id),"
      " name TEXT NOT NULL,"
      " folded TEXT NOT NULL,"
      " written INTEGER NOT NULL DEFAULT 0);"
      "CREATE UNIQUE INDEX keys_by_parent ON keys(parent, folded);"
      "CREATE TABLE key_values ("
      " key INTEGER NOT NULL REFERENCES keys(id),"
      " name TEXT NOT NULL,"
      " folded TEXT NOT NULL,"
      " type INTEGER NOT NULL,"
      " data BLOB NOT NULL,"
      " PRIMARY KEY (key, folded)) WITHOUT ROWID;"
      "INSERT INTO keys (id, parent, name, folded) VALUES (1, NULL, '', '');"
      "PRAGMA application_id = 1296127570;"
      "PRAGMA user_version = 1;");
  static_assert(kApplicationId == 1296127570 && kFormatVersion == 1, "the schema text repeats these");
}

}  // namespace mav::platform::registry
