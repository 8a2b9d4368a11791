/*
 * Runs a call on a second thread while the calling thread waits on a future for its timed result;
 * if the wait runs out, release is called once, and the result is then collected either way.
 */
#include "support/BoundedCall.h"

#include <future>
#include <thread>

#include "platform/ComRuntime.h"

namespace mav::test {

TimedCall CallWithin(const std::function<HRESULT()>& call, std::chrono::milliseconds releaseAfter,
                     const std::function<void()>& release) {
  using Clock = std::chrono::steady_clock;
  std::promise<TimedCall> answer;
  std::future<TimedCall> answered = answer.get_future();
  std::thread caller([&] {
    const bool initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    const Clock::time_point start = Clock::now();
    TimedCall timed;
    timed.result = call();
    timed.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (initialized) CoUninitialize();
    answer.set_value(timed);
  });
  bool released = false;
  if (answered.wait_for(releaseAfter) != std::future_status::ready) {
    release();
    released = true;
  }
  // This wait has no limit, so release must make the call return. The thread uses locals of this
  // function by reference and must end first.
  caller.join();
  TimedCall timed = answered.get();
  timed.released = released;
  return timed;
}

}  // namespace mav::test
