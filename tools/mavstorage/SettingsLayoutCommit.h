// `migration commit`: the current settings layout made the stored one, as one change of the
// machine registry.
#pragma once

#include <string>

#include "MavStorageMgr.h"

namespace mavstorage {

// Reset, CommitConfig, Reload, CommitConfig on manager, all inside one write transaction of
// HKEY_LOCAL_MACHINE: the first commit empties the stored layout, the reload adopts the
// settings layout as the stored one, the second commit writes it, and other processes (or
// the registry after a crash) see the old stored layout until all of it is in place. On a
// failure step names what failed, and nothing has been written.
HRESULT CommitSettingsLayout(IMavStorageMigrationManager& manager, std::string& step);

}  // namespace mavstorage
