/*
 * Answers the Win32 time and id calls from the POSIX clock, the local time zone and the kernel's
 * process and thread ids.
 */
#include "platform/FileTime.h"

#include <time.h>
#include <unistd.h>

namespace {
// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
}  // namespace

HRESULT CoFileTimeNow(FILETIME* now) {
  if (!now) return E_POINTER;
  timespec clock;
  clock_gettime(CLOCK_REALTIME, &clock);
  // Seconds become 100 ns ticks, nanoseconds are divided down to them, and the shift to 1601 is
  // added: 1 s after the 1970 epoch gives 116444736010000000. The two casts below then split the
  // sum into 32-bit halves.
  uint64_t ticks = static_cast<uint64_t>(clock.tv_sec) * 10000000ull + static_cast<uint64_t>(clock.tv_nsec) / 100 +
                   kUnixEpochAsFileTime;
  now->dwLowDateTime = static_cast<DWORD>(ticks);
  now->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return S_OK;
}

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  timespec clock;
  clock_gettime(CLOCK_REALTIME, &clock);
  tm local;
  localtime_r(&clock.tv_sec, &local);
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  time->wYear = static_cast<WORD>(local.tm_year + 1900);
  time->wMonth = static_cast<WORD>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time->wDay = static_cast<WORD>(local.tm_mday);
  time->wHour = static_cast<WORD>(local.tm_hour);
  time->wMinute = static_cast<WORD>(local.tm_min);
  time->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);  // Win32 has no leap second
  time->wMilliseconds = static_cast<WORD>(clock.tv_nsec / 1000000);
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }
