// Volume space: what the volume holding a folder offers, from statvfs of the translated path.
#pragma once

#include <string>

#include "platform/WinError.h"

// available = f_bavail x f_frsize (what this caller may still write), total = f_blocks x f_frsize,
// totalFree = f_bfree x f_frsize. Each output is optional; with none given the call only probes
// that the volume answers. FALSE with the last error set when it does not.
BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* available, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree);

namespace mav::platform {

// The same for a folder already translated (TranslatePath), for callers that ask one folder
// often and keep its translation.
BOOL GetNativeFolderSpace(const std::string& folder, ULARGE_INTEGER* available, ULARGE_INTEGER* total,
                          ULARGE_INTEGER* totalFree);

}  // namespace mav::platform
