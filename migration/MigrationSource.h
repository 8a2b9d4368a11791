// The source name the migration manager's diagnostic lines carry, whichever file raises them.
#pragma once

#include "platform/WinTypes.h"

namespace mav::migration {

inline constexpr const WCHAR* kMigrationManagerSource = u"MavStorageMigrationManager";

}  // namespace mav::migration
