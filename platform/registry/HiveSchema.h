// The tables of a hive file, and how to tell our hive from an empty or a foreign file.
#pragma once

#include "SqliteConnection.h"

namespace mav::platform::registry {

enum class SchemaState {
  Empty,  // a new file without tables: reads as an empty hive, the first write lays it out
  Ready,  // a hive of this format
};

// Throws ERROR_BADDB for a database that is not a hive of this format (another program's,
// or a later version), and the mapped error for a file that is no database at all.
SchemaState InspectSchema(SqliteConnection& connection);

// Lays out an empty file. Call inside a write transaction.
void CreateSchema(SqliteConnection& connection);

}  // namespace mav::platform::registry
