// The module lock count: live server objects, class objects held by clients and LockServer
// calls. The library may be unloaded only while it is 0.
#pragma once

#include "platform/WinTypes.h"

namespace mav::srvobj {

// Interlocked; each returns the count after the change.
LONG ModuleLock();
LONG ModuleUnlock();
LONG ModuleLockCount();

}  // namespace mav::srvobj
