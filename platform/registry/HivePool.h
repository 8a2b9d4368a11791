// The hives of this process: one per kind and hive file, under the machine state root as it
// is at the time of the call. When the root changes, the next call gets the hive of the new
// root; handles opened before keep the hive they were opened in.
#pragma once

#include <memory>
#include <string>

#include "Hive.h"

namespace mav::platform::registry {

// <root>/registry/machine.db or <root>/registry/user-<uid>.db.
std::string HivePath(HiveKind kind);

std::shared_ptr<Hive> CurrentHive(HiveKind kind);

}  // namespace mav::platform::registry
