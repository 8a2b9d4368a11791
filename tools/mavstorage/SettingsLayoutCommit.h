// `migration commit`: the current settings layout made the stored one, as one change of the
// machine registry, with the layout it replaces kept as the backup.
#pragma once

#include <string>
#include <vector>

#include "MavStorageMgr.h"
#include "RegistryData.h"

namespace mavstorage {

// The stored layout's values before a commit and after it.
struct LayoutChange {
  std::vector<RegistryValue> before;
  std::vector<RegistryValue> after;
};

struct CommitOptions {
  // Runs the whole sequence and takes every write back: change says what a commit would do.
  bool tryOnly = false;
  // When set, the commit is given up (HRESULT_FROM_WIN32(ERROR_CANCELLED)) unless it finds and
  // makes exactly this change: what was shown before asking is what is written.
  const LayoutChange* expected = nullptr;
  LayoutChange* change = nullptr;  // filled in with what the commit found and made
};

// Reset, CommitConfig, Reload, CommitConfig on manager, all inside one write transaction of
// HKEY_LOCAL_MACHINE: the first commit empties the stored layout, the reload adopts the
// settings layout as the stored one, the second commit writes it, and other processes (or
// the registry after a crash) see the old stored layout until all of it is in place. When the
// values change, the old ones go to the backup key in the same transaction. On a failure step
// names what failed, and nothing has been written.
HRESULT CommitSettingsLayout(IMavStorageMigrationManager& manager, std::string& step,
                             const CommitOptions& options = {});

}  // namespace mavstorage
