// `migration commit`: the current settings layout made the stored one, with the stored
// layout as it was written back should the sequence stop halfway.
#pragma once

#include <optional>
#include <string>

#include "MavStorageMgr.h"

namespace mavstorage {

// Reset, CommitConfig, Reload, CommitConfig on manager. The first commit empties the stored
// layout, the reload adopts the settings layout as the stored one, the second commit writes
// it. On a failure, step names the call that failed; when the stored layout may have been
// emptied by then, a second manager that read it before anything was written commits it
// again, and restored holds the result of that.
HRESULT CommitSettingsLayout(IMavStorageMigrationManager& manager, std::string& step, std::optional<HRESULT>& restored);

}  // namespace mavstorage
