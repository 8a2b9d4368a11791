// Several registry calls on one hive as one transaction of the registry store: readers in
// other processes, and the store after a crash, see all of the calls or none of them.
#pragma once

#include <functional>

#include "platform/Registry.h"

// Runs body while the calling thread holds the write transaction of root's hive
// (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER); every Reg* call the thread makes on that hive
// inside body joins it. The transaction commits when body returns ERROR_SUCCESS and rolls
// back otherwise, or when body throws (the exception goes on). Other writers of the hive, in
// this process or another, wait for it as long as it lasts (keep body short); it waits for
// them the same way, except that while the thread holds another hive's transaction it waits
// only up to the busy timeout (ERROR_BUSY). Returns body's result,
// or the code that kept the transaction from starting or committing (ERROR_INVALID_HANDLE
// for another root, ERROR_ACCESS_DENIED for a hive that may not be written).
LSTATUS RegRunTransaction(HKEY root, const std::function<LSTATUS()>& body);

// Runs body in one read transaction of root's hive (of both hives for HKEY_CLASSES_ROOT, the
// view of their classes): the Reg* reads the thread makes inside body all see the hive as one
// commit left it. A write inside body fails with
// ERROR_INVALID_FUNCTION. Returns body's result or the code that kept the read from starting.
LSTATUS RegRunReadTransaction(HKEY root, const std::function<LSTATUS()>& body);
