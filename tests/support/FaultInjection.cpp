/*
 * Swaps a counting function into the platform's call table and puts the saved table back on
 * destruction; the counters are globals, so only one object may live at a time.
 */
#include "support/FaultInjection.h"

#include <atomic>

namespace mav::test {

namespace {

std::atomic<int> g_countdown{0};
std::atomic<bool> g_triggered{false};
void* (*g_realAllocate)(size_t) = nullptr;
bool (*g_counts)() = nullptr;

void* CountingAllocate(size_t size) {
  // With n = 2 the first counted call sees 2 and passes, the second sees 1 and fails, and later
  // ones see 0 or less and pass.
  if ((!g_counts || g_counts()) && g_countdown.fetch_sub(1) == 1) {
    g_triggered = true;
    return nullptr;
  }
  return g_realAllocate(size);
}

}  // namespace

FailNthAllocation::FailNthAllocation(int n, bool (*counts)()) : m_saved(mav::platform::Sys()) {
  g_realAllocate = m_saved.allocate;
  g_counts = counts;
  g_countdown = n;
  g_triggered = false;
  mav::platform::Sys().allocate = CountingAllocate;
}

FailNthAllocation::~FailNthAllocation() { mav::platform::Sys() = m_saved; }

bool FailNthAllocation::Triggered() const { return g_triggered; }

}  // namespace mav::test
