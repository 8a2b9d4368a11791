// Which volume holds a folder: the device of the file system that answers for it, after drive
// links and mounts are followed, so that locations sharing one volume's space can be told
// from locations on volumes of their own.
#pragma once

#include <cstdint>

#include "platform/WinError.h"

namespace mav::platform {

// Two folders with equal identities draw on one volume's free space. The device number of the
// folder (st_dev) is the identity, which bind mounts of one file system share.
struct VolumeIdentity {
  uint64_t device = 0;

  bool operator==(const VolumeIdentity& other) const { return device == other.device; }
  bool operator!=(const VolumeIdentity& other) const { return !(*this == other); }
  bool operator<(const VolumeIdentity& other) const { return device < other.device; }
};

// The identity of the volume that holds directory, a path as the system writes it (translated
// like every path, links followed). FALSE with the last error set when it cannot be asked.
BOOL GetVolumeIdentity(LPCWSTR directory, VolumeIdentity* identity);

}  // namespace mav::platform
