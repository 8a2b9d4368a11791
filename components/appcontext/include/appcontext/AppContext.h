// The application context of a host process: the host's application log, which diagnostic
// lines reach when the host has one, and the process-wide critical section.
#pragma once

#include <atomic>

#include "platform/CriticalSection.h"
#include "platform/WinError.h"

// The host's application log. It has no IUnknown part; Log is its first and only operation
// the system calls, from any thread, concurrently.
struct IMavAppLog {
  // line is 0 when there is none; file may be null; text may end in CR LF. The strings live
  // for the call only.
  virtual HRESULT Log(LONG line, const WCHAR* file, const WCHAR* text) = 0;

 protected:
  ~IMavAppLog() = default;
};

namespace XV {

// A critical section whose address serves directly as a CRITICAL_SECTION.
class CCritSec : public CRITICAL_SECTION {
 public:
  CCritSec() { InitializeCriticalSection(this); }
  ~CCritSec() { DeleteCriticalSection(this); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;
};

}  // namespace XV

// Null unless the host set an application log; read at every print, never cached. Atomic,
// because a host may set it while other threads print.
extern std::atomic<IMavAppLog*> pMavAppLog;

// The process-wide critical section shared by every library of the process.
extern XV::CCritSec g_cs;
