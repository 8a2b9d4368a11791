#include "VolumeSpace.h"

#include <string>

#include "platform/Volume.h"

namespace mavstorage {

VolumeSpace MeasureVolume(const WCHAR* locationPath) {
  VolumeSpace space;
  const std::u16string root = std::u16string(locationPath ? locationPath : u"") + u"\\";
  ULARGE_INTEGER total, totalFree;
  if (GetDiskFreeSpaceExW(root.c_str(), nullptr, &total, &totalFree)) {
    space.readable = true;
    space.totalBytes = total.QuadPart;
    space.freeBytes = totalFree.QuadPart <= total.QuadPart ? totalFree.QuadPart : total.QuadPart;
  }
  return space;
}

}  // namespace mavstorage
