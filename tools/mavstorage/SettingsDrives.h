// The drive letters a recorder's settings depend on: those of <DriveLetters> and those its
// index and content locations are on, so that setup can say which drives still want a link.
#pragma once

#include <set>

#include "settings/MavSettingsInterfaces.h"

namespace mavstorage {

// Lower-case letters; empty when the loaded settings name none (or cannot say).
std::set<char> DrivesNamedBy(IMAVSettings* settings);

}  // namespace mavstorage
