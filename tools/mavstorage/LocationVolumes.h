// The volumes behind the locations a command shows: each location's space as the volume
// gives it, where its folder really is (a drive's link followed) and what is mounted there,
// and which locations share one volume, so that people see which disk a figure is of.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "JsonWriter.h"
#include "VolumeSpace.h"
#include "platform/VolumeMount.h"

namespace mavstorage {

struct LocationVolume {
  size_t number = 0;  // 1 for the first volume seen, 0 for no path; one number, one volume's space
  VolumeSpace space;
  bool mountKnown = false;
  mav::platform::VolumeMount mount;
};

// One entry per path, in the order given; the numbers count distinct volumes as the manager
// tells them apart (a volume that cannot be identified is one of its own).
std::vector<LocationVolume> LookUpLocationVolumes(const std::vector<const WCHAR*>& paths);

// "ready", "not ready" (claimed, its marker gone), "did not answer" (within the volume bound)
// or "unreadable".
const char* VolumeState(const VolumeSpace& space);

// "/dev/sdb1 on /srv (ext4)"; "device 254:0 (ext2/ext3/ext4), mount point unknown: no mount
// line covers it" for a folder the mount table leaves out; "" when the mount is not known.
std::string MountText(const LocationVolume& volume);

// Writes "volume": {"number" (when withNumber), "state", "totalBytes", "freeBytes",
// "availableBytes" (when ready), "folder", "mountPoint" (when a mount line covers it), "device",
// "fileSystem" (when known)} into the object that is open.
void WriteLocationVolumeMember(JsonWriter& json, const LocationVolume& volume, bool withNumber);

}  // namespace mavstorage
