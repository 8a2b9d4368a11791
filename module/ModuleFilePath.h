// The full path of this library's file, as its registry entries name it.
#pragma once

#include <string>

#include "platform/WinError.h"

namespace mav::module {

// Paths are limited as on Windows: 260 units or more give
// HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER); a name that cannot be read gives the last error.
HRESULT GetModuleFilePath(std::u16string* path);

}  // namespace mav::module
