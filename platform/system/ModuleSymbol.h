// A data symbol that a loaded module defines itself, as resources are found.
#pragma once

#include "platform/Module.h"

namespace mav::platform::system {

// The address of name as the module (null: the executable) defines it, or null. A symbol
// that only a library loaded by the module defines does not count.
const void* FindOwnSymbol(HMODULE module, const char* name);

}  // namespace mav::platform::system
