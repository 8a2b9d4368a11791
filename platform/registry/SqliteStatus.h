// The Win32 code for an SQLite failure, so that a damaged, foreign or unwritable hive file
// reads as the registry error a Windows program expects.
#pragma once

#include <sqlite3.h>

#include "platform/Registry.h"

namespace mav::platform::registry {

// rc is the failing result; db (may be null) supplies the operating system's errno.
LSTATUS Win32FromSqlite(int rc, sqlite3* db);

}  // namespace mav::platform::registry
