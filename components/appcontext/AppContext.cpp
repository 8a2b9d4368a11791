/*
 * Defines the process's one log pointer and one shared lock.
 */
#include "appcontext/AppContext.h"

std::atomic<IMavAppLog*> pMavAppLog{nullptr};
// Initialized dynamically, so other files' static constructors cannot count on it.
XV::CCritSec g_cs;
