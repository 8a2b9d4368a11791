// The product's configuration folder, which holds MAV.XML and from which the default log
// folder is derived: "ConfigPath", else "InstallPath" (under HKLM\SOFTWARE\Corvex\MVSSuite\7.4),
// else the host executable's folder. Ends with a separator, or is empty.
#pragma once

#include "platform/WinTypes.h"

namespace mav::storage {

constexpr size_t kConfigFolderSize = 260;

// Worked out on the first call, then the same text for the life of the process.
const WCHAR* GetConfigFolder();

}  // namespace mav::storage
