// The layout of the video database (docs/database.md) and the check that a file holds it.
#pragma once

#include <cstdint>

#include "components/dbclient/SqliteConnection.h"

namespace mav::dbclient {

// "MAVD" in the file header marks a video database; user_version is its format.
constexpr int64_t kVideoApplicationId = 0x4D415644;
constexpr int64_t kVideoFormatVersion = 2;

enum class SchemaState {
  Ours,   // a video database of this format
  Older,  // a video database of an earlier format, for UpgradeSchema
  Empty,  // an SQLite file without anything in it: a new file, or one of no bytes
};

// Throws DatabaseError (ERROR_INVALID_DATA) for a file that is neither, and for SQLite's
// own failures (a file that is not SQLite, a damaged one).
SchemaState InspectSchema(SqliteConnection& connection);

// Lays the tables, indexes and triggers out in an empty file. Run inside a write transaction.
void CreateSchema(SqliteConnection& connection);

// Brings a database of an earlier format to this one, keeping every row. Run inside a write
// transaction.
void UpgradeSchema(SqliteConnection& connection);

}  // namespace mav::dbclient
