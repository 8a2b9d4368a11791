#include "support/FaultInjection.h"

namespace mav::test {

namespace {

bool (*g_counts)() = nullptr;

bool Counted(size_t) { return !g_counts || g_counts(); }

// Sets the predicate before the fault is in place, so that no allocation is counted without it.
int WithCounts(int n, bool (*counts)()) {
  g_counts = counts;
  return n;
}

}  // namespace

FailNthAllocation::FailNthAllocation(int n, bool (*counts)()) : m_fault(WithCounts(n, counts), ENOMEM, Counted) {}

}  // namespace mav::test
