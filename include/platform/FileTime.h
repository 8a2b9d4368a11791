// Clock readings: the current time as a FILETIME, and the local time broken down.
#pragma once

#include "platform/WinError.h"

// Now, in 100-nanosecond intervals since 1601-01-01 00:00 UTC.
HRESULT CoFileTimeNow(FILETIME* now);
// The local wall-clock time to the millisecond.
void GetLocalTime(SYSTEMTIME* time);

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();  // the kernel's thread id
