// Named mutexes shared by all processes that use one machine state root. A holder that dies
// releases the mutex with it, so a crashed writer never blocks the others for longer than
// their own wait. Each handle is one claim: a thread waits and releases through its own
// handle (re-entrant waits on one handle are not counted).
#pragma once

#include "platform/WinError.h"

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

struct SECURITY_ATTRIBUTES;

// Creates or opens the mutex called name (any text; case matters; null or empty gives
// ERROR_INVALID_PARAMETER). With initialOwner, the caller holds it on return (it waits as
// long as it takes). Null on failure, with the last error set. ERROR_ALREADY_EXISTS as the
// last error when the name was known already: its lock file, <root>/locks/<name escaped>,
// stays once made, so this tells "used before on this root", not "open elsewhere now".
HANDLE CreateMutexW(SECURITY_ATTRIBUTES* security, BOOL initialOwner, LPCWSTR name);
// WAIT_OBJECT_0 once held, WAIT_TIMEOUT after timeout milliseconds, WAIT_FAILED on error
// (ERROR_INVALID_HANDLE for anything but a mutex). A dead holder's claim is simply gone, so
// WAIT_ABANDONED is never returned.
DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMilliseconds);
// FALSE with ERROR_NOT_OWNER when this handle does not hold it.
BOOL ReleaseMutex(HANDLE mutex);
