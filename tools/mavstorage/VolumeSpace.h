// How full the volume that holds a storage location is, asked the way the location manager
// asks: through the location's root, the path with a backslash appended.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

namespace mavstorage {

struct VolumeSpace {
  bool readable = false;
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;  // free on the volume, including what the recorder keeps in reserve
};

VolumeSpace MeasureVolume(const WCHAR* locationPath);

}  // namespace mavstorage
