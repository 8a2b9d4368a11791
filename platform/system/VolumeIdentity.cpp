#include "platform/VolumeIdentity.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/Paths.h"
#include "platform/SystemCalls.h"

namespace mav::platform {

BOOL GetVolumeIdentity(LPCWSTR directory, VolumeIdentity* identity) {
  if (!directory || !identity) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat status;
  int result;
  do {
    result = Sys().stat(TranslatePath(directory).c_str(), &status);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  identity->device = static_cast<uint64_t>(status.st_dev);
  return TRUE;
}

}  // namespace mav::platform
