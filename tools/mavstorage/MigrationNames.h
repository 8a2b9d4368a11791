// The migration types and feasibility codes as mavstorage shows them: the number with the
// name the public header gives it, "5 MigrationTypeSharedIndexMoved".
#pragma once

#include <string>

#include "MavStorageMgr.h"

namespace mavstorage {

std::string MigrationTypeText(LONG migrationType);
// What the type means for the recordings, in a few words.
const char* MigrationTypeMeaning(LONG migrationType);
std::string FeasibilityCodeText(LONG messageCode);

}  // namespace mavstorage
