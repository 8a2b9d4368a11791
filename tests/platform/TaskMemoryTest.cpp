/*
 * Checks the CoTaskMem functions on ordinary blocks, on zero sizes and on injected allocation
 * failures, with the stress on who owns a block after each call.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/SystemCalls.h"
#include "platform/TaskMemory.h"
#include "support/FaultInjection.h"

namespace {

TEST(TaskMemory, AllocatesReallocatesAndFrees) {
  auto* block = static_cast<char*>(CoTaskMemAlloc(4));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "abcd", 4);
  // Growing from 4 to 4096 bytes may move the block, so the old pointer is replaced at once.
  block = static_cast<char*>(CoTaskMemRealloc(block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
  CoTaskMemFree(block);
  CoTaskMemFree(nullptr);
}

TEST(TaskMemory, ZeroSizesFollowTheAllocatorsRules) {
  void* first = CoTaskMemAlloc(0);
  void* second = CoTaskMemAlloc(0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // Null means freed here, not failed, so first must not be freed again below.
  EXPECT_EQ(CoTaskMemRealloc(first, 0), nullptr);  // frees it
  void* fresh = CoTaskMemRealloc(nullptr, 8);      // allocates
  EXPECT_NE(fresh, nullptr);
  CoTaskMemFree(fresh);
  CoTaskMemFree(second);
}

TEST(TaskMemory, AFailedAllocationGivesNull) {
  mav::test::FailNthAllocation fail(1);
  EXPECT_EQ(CoTaskMemAlloc(16), nullptr);
  EXPECT_TRUE(fail.Triggered());
}

TEST(TaskMemory, AFailedReallocationKeepsTheBlock) {
  auto* block = static_cast<char*>(CoTaskMemAlloc(3));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "xyz", 3);
  void* moved;
  {
    // The fault ends with this scope, before the checks. The old block still belongs to the
    // caller, who reads it and frees it.
    mav::test::FailNthCall<&mav::platform::SystemCalls::reallocate> fail(1, ENOMEM);
    moved = CoTaskMemRealloc(block, 1 << 20);
  }
  EXPECT_EQ(moved, nullptr);
  EXPECT_EQ(std::memcmp(block, "xyz", 3), 0);
  CoTaskMemFree(block);
}

}  // namespace
