// A duration the product's key sets, in milliseconds: the one way its timeouts are read.
#pragma once

#include <chrono>

#include "platform/WinTypes.h"

namespace mav::storage {

// The REG_DWORD value name under HKEY_LOCAL_MACHINE\SOFTWARE\Corvex\MVSSuite\7.4, read with the
// key opened for reading: fallback when the key or the value is missing, not a DWORD or 0;
// limited to shortest..longest.
std::chrono::milliseconds ProductMilliseconds(const WCHAR* name, DWORD fallback, DWORD shortest, DWORD longest);

}  // namespace mav::storage
