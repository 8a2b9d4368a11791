#include "VolumeSpace.h"

#include "storage/LocationVolume.h"

namespace mavstorage {

VolumeSpace MeasureVolume(const mav::storage::VolumeClaims& claims, const WCHAR* locationPath) {
  VolumeSpace space;
  ULARGE_INTEGER available, total, totalFree;
  if (mav::storage::QueryLocationVolume(claims, locationPath, &available, &total, &totalFree)) {
    space.readable = true;
    space.totalBytes = total.QuadPart;
    space.freeBytes = totalFree.QuadPart <= total.QuadPart ? totalFree.QuadPart : total.QuadPart;
    space.availableBytes = available.QuadPart <= space.freeBytes ? available.QuadPart : space.freeBytes;
  } else {
    const DWORD error = GetLastError();
    space.notReady = error == ERROR_NOT_READY;
    space.timedOut = error == ERROR_TIMEOUT;
  }
  return space;
}

}  // namespace mavstorage
