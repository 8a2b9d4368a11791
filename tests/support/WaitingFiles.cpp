/*
 * Retries SendWaitingFiles up to 100 times, 50 ms apart, until it succeeds with nothing left.
 */
#include "support/WaitingFiles.h"

#include <chrono>
#include <thread>

namespace mav::test {

ULONGLONG SendAllWaiting(IMavDBAdmin* admin) {
  // Starts nonzero, so calls that never set it do not look like an empty queue.
  ULONGLONG waiting = ~0ull;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (admin->SendWaitingFiles(&waiting) == S_OK && waiting == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return waiting;
}

}  // namespace mav::test
