#include "platform/Volume.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "platform/Paths.h"
#include "platform/SystemCalls.h"

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* available, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree) {
  if (!directory) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return mav::platform::GetNativeFolderSpace(mav::platform::TranslatePath(directory), available, total, totalFree);
}

BOOL mav::platform::GetNativeFolderSpace(const std::string& folder, ULARGE_INTEGER* available, ULARGE_INTEGER* total,
                                         ULARGE_INTEGER* totalFree) {
  struct statvfs figures;
  int result;
  do {
    result = Sys().statvfs(folder.c_str(), &figures);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  const ULONGLONG unit = figures.f_frsize;
  if (available) available->QuadPart = static_cast<ULONGLONG>(figures.f_bavail) * unit;
  if (total) total->QuadPart = static_cast<ULONGLONG>(figures.f_blocks) * unit;
  if (totalFree) totalFree->QuadPart = static_cast<ULONGLONG>(figures.f_bfree) * unit;
  return TRUE;
}
