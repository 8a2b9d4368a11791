// The drive letters and storage locations a recorder's settings depend on: those of
// <DriveLetters> and those its index and content locations are on, so that setup can say
// which drives still want a link and which locations' volumes want a claim.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "settings/MavSettingsInterfaces.h"

namespace mavstorage {

// The locations as the location manager builds them: the index locations, the content
// locations, then a drive ("D:") for each of <DriveLetters>; empty when the loaded settings
// name none (or cannot say).
std::vector<std::u16string> LocationsNamedBy(IMAVSettings* settings);

// Lower-case letters; empty when the loaded settings name none (or cannot say).
std::set<char> DrivesNamedBy(IMAVSettings* settings);

}  // namespace mavstorage
