/*
 * Replaces the global operator new and delete so that a chosen allocation can be made to fail. The
 * new operators go through Allocate, which asks FailThisOne before it takes memory from malloc or
 * posix_memalign; blocks from both go back through free. FailNthNew sets a countdown, a filter and
 * a flag that the whole process shares, so two of them must not be alive at once. Suspension is
 * kept per thread.
 */
#include "FailingOperatorNew.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace mav::test {
namespace {

std::atomic<int> g_countdown{0};  // 0: not armed
std::atomic<bool> g_triggered{false};
std::atomic<bool (*)()> g_counts{nullptr};
thread_local bool t_suspended = false;

bool FailThisOne() {
  if (t_suspended || g_countdown.load(std::memory_order_relaxed) <= 0) return false;
  if (bool (*counts)() = g_counts.load()) {
    // The filter may allocate itself; without the suspension that allocation would come back here
    // and call the filter again without end.
    FaultsSuspended suspended;
    if (!counts()) return false;
  }
  // With a count of 3 the calls see 3, 2 and 1: the third fails and leaves 0, which disarms the
  // fault. A thread that slips past the first test at the same moment sees 0 or less and does not
  // fail.
  if (g_countdown.fetch_sub(1) != 1) return false;
  g_triggered = true;
  return true;
}

void* Allocate(std::size_t size, std::size_t alignment) {
  if (FailThisOne()) return nullptr;
  // malloc(0) may answer null, which AllocateOrThrow would take for a failure.
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* block = nullptr;
  return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* block = Allocate(size, alignment);
  if (!block) throw std::bad_alloc();
  return block;
}

}  // namespace

FailNthNew::FailNthNew(int n, bool (*counts)()) {
  g_counts = counts;
  g_triggered = false;
  // Set last, since a positive count arms the fault: the filter and the cleared flag come before
  // it.
  g_countdown = n;
}

FailNthNew::~FailNthNew() { g_countdown = 0; }

bool FailNthNew::Triggered() const { return g_triggered; }

// Keeps the former state, so that the end of an inner scope leaves an outer one suspended.
FaultsSuspended::FaultsSuspended() : m_was(t_suspended) { t_suspended = true; }

FaultsSuspended::~FaultsSuspended() { t_suspended = m_was; }

}  // namespace mav::test

using mav::test::Allocate;
using mav::test::AllocateOrThrow;

void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
