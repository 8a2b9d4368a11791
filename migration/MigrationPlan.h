// The rules that decide, from the stored locations and the new ones, what kind of migration a
// layout change is and from which stored folders which files must leave.
#pragma once

#include <vector>

#include "storage/StorageLocation.h"

namespace mav::migration {

// Paths name the same location when they are equal without regard to ASCII case.
bool SamePath(const WCHAR* a, const WCHAR* b);

// Applies the three rules in their order to the stored (source) and new (target) locations
// and returns the migration type; migrationLocations receives (stored path, 1) where content
// files must leave it and (stored path, 2) where index files must. The storage folders are
// not compared here.
LONG PlanMigration(const std::vector<CStorageLocation>& sources, bool sourceHasIndexOnly,
                   const std::vector<CStorageLocation>& targets, bool targetHasIndexOnly,
                   std::vector<CStorageLocation>& migrationLocations);

}  // namespace mav::migration
