// Reads a folder-like string value from the registry under the product's rules: the key is
// opened with the most access allowed, the value must be a plain or expandable string (not
// expanded), terminated, and fit the buffer with its terminator. Anything else is absent.
#pragma once

#include "platform/Registry.h"

namespace mav::storage {

// True and the text (up to its first NUL) in buffer when the value is there and usable;
// false, with an empty buffer, when it counts as absent.
bool ReadRegistryString(HKEY root, LPCWSTR subKey, LPCWSTR name, WCHAR* buffer, DWORD capacity);

// A folder text ends with a separator: a backslash, or a slash in a native path.
bool EndsWithSeparator(const WCHAR* text);

}  // namespace mav::storage
