// Which volume holds a folder: the file system that answers for it, after drive links and
// mounts are followed, so that locations sharing one volume's space can be told from
// locations on volumes of their own.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/WinError.h"

namespace mav::platform {

// Two folders with equal identities draw on one volume's free space. The identity is the
// folder's device number (st_dev), which bind mounts of one file system share; a btrfs file
// system, whose subvolumes each have a device number of their own and share its space, is
// known by its file-system id instead (device 0).
struct VolumeIdentity {
  uint64_t device = 0;
  unsigned char fileSystemId[16] = {};

  int Compare(const VolumeIdentity& other) const {
    if (device != other.device) return device < other.device ? -1 : 1;
    return std::memcmp(fileSystemId, other.fileSystemId, sizeof fileSystemId);
  }
  bool operator==(const VolumeIdentity& other) const { return Compare(other) == 0; }
  bool operator!=(const VolumeIdentity& other) const { return Compare(other) != 0; }
  bool operator<(const VolumeIdentity& other) const { return Compare(other) < 0; }
};

// The identity of the volume that holds directory, a path as the system writes it (translated
// like every path, links followed). FALSE with the last error set when it cannot be asked.
BOOL GetVolumeIdentity(LPCWSTR directory, VolumeIdentity* identity);

}  // namespace mav::platform
