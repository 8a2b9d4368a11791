// Loaded modules as the dynamic loader knows them, and the data symbols a module defines
// itself, as exported resources are found.
#pragma once

#include <link.h>

#include "platform/Module.h"

namespace mav::platform::system {

// The loader's record of the executable.
link_map* ExecutableMap();
// The loaded object whose base address module is (null: the executable); null when none is.
link_map* MapOf(HMODULE module);

// The address of name as the module (null: the executable) defines it, or null. A symbol
// that only a library loaded by the module defines does not count.
const void* FindOwnSymbol(HMODULE module, const char* name);

}  // namespace mav::platform::system
