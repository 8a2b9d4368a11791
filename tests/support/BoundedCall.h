// A call made on a thread of its own and timed, for tests of a bound on a wait: when it has not
// returned after a while, a release (resuming a paused server, hanging up a silent listener)
// lets it go, so that a test of a client without the bound fails instead of hanging.
#pragma once

#include <chrono>
#include <functional>

#include "platform/WinError.h"

namespace mav::test {

struct TimedCall {
  HRESULT result = E_FAIL;
  std::chrono::milliseconds took{0};
  bool released = false;  // it had to be let go
};

TimedCall CallWithin(const std::function<HRESULT()>& call, std::chrono::milliseconds releaseAfter,
                     const std::function<void()>& release);

}  // namespace mav::test
