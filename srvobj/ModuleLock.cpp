/*
 * Counts module locks in one atomic shared by all threads.
 */
#include "srvobj/ModuleLock.h"

#include <atomic>

namespace mav::srvobj {

namespace {
std::atomic<LONG> g_moduleLocks{0};
}

LONG ModuleLock() { return ++g_moduleLocks; }
// Needs an earlier ModuleLock: from 0 it returns -1.
LONG ModuleUnlock() { return --g_moduleLocks; }
LONG ModuleLockCount() { return g_moduleLocks.load(); }

}  // namespace mav::srvobj
