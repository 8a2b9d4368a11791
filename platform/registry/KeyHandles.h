// The handles a caller holds: heap objects known to a table of this process, so that a
// closed or made-up handle is refused with ERROR_INVALID_HANDLE instead of being followed.
#pragma once

#include <memory>

#include "OpenKey.h"

namespace mav::platform::registry {

using KeyRef = std::shared_ptr<const HKEY__>;

// The key behind a handle. A predefined key is made afresh at each call, so it always
// names the hives of the current machine state root. Throws ERROR_INVALID_HANDLE.
KeyRef LookupKey(HKEY handle);

// Makes key a handle; it lives until CloseKeyHandle.
HKEY AddKeyHandle(HKEY__ key);

// ERROR_SUCCESS for a predefined key (nothing to close), ERROR_INVALID_HANDLE for an unknown one.
LSTATUS CloseKeyHandle(HKEY handle);

}  // namespace mav::platform::registry
