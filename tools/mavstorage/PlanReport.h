// The plan of a migration as the manager hands it out, its type and the stored locations
// whose files must leave (GetMigrationType, GetMigrationLocations), and how mavstorage
// prints it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "JsonWriter.h"
#include "MavStorageMgr.h"

namespace mavstorage {

struct PlannedLocation {
  std::u16string path;
  LONG type;  // the files that must leave it: 1 content, 2 index
};

struct MigrationPlan {
  LONG migrationType = MigrationTypeNone;
  std::vector<PlannedLocation> locations;
};

// On failure, step names the call that failed and plan holds what was read before it.
HRESULT ReadMigrationPlan(IMavStorageMigrationManager* manager, MigrationPlan& plan, std::string& step);

// The members "migrationType" and "migrationLocations": [{"path", "type"}].
void WritePlanMembers(JsonWriter& json, const MigrationPlan& plan);

void PrintPlan(std::ostream& out, const MigrationPlan& plan);

}  // namespace mavstorage
