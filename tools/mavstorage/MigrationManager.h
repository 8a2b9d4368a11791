// The migration manager and the location set that the migration commands talk to, from the
// module the registry names (CoCreateInstance), like any client.
#pragma once

#include <string>

#include "MavStorageMgr.h"

namespace mavstorage {

// A migration manager that has read the stored and the settings layout and planned
// (Initialize). On failure, step names the call that failed.
HRESULT InitializeMigrationManager(CComPtr<IMavStorageMigrationManager>& manager, std::string& step);

HRESULT CreateLocationSet(CComPtr<IMavStorageLocationSet>& set);

}  // namespace mavstorage
