// Numbers of the module's resources: its string table entries and its registry scripts.
#pragma once

#include "platform/WinTypes.h"

namespace mav::module {

// String table.
inline constexpr UINT IDS_PROJNAME = 100;  // "MavStorageMgr"

// Registry scripts.
inline constexpr UINT IDR_MAVSTORAGEMGR = 101;  // the AppID
inline constexpr UINT IDR_MAVSTORAGELOCATIONMANAGER = 201;
inline constexpr UINT IDR_MAVSTORAGEMIGRATIONMANAGER = 202;
inline constexpr UINT IDR_MAVSTORAGELOCATIONSET = 203;

}  // namespace mav::module
