// Filling a caller's buffers the Win32 way: sizes in and out, ERROR_MORE_DATA with the size
// needed when a buffer is too small.
#pragma once

#include <string>

#include "HiveStore.h"

namespace mav::platform::registry {

// Copies a stored (UTF-8) name into name, terminated. *length is the capacity in units on
// the way in and the name's length without the terminator on the way out, also when the
// buffer is too small (ERROR_MORE_DATA).
LSTATUS CopyNameOut(const std::string& stored, LPWSTR name, DWORD* length);

// The type (when asked), the size and, when there is room, the bytes of a value.
LSTATUS CopyValueOut(const StoredValue& value, DWORD* type, BYTE* data, DWORD* size);

}  // namespace mav::platform::registry
