/*
 * Tests the critical section, its scope guard and the Interlocked functions, both on one thread
 * and under contention. Since the owner of a section can always enter it again, whether it is free
 * can only be judged from a different thread, which is what TryFromAnotherThread is for.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/CriticalSection.h"

namespace {

class CriticalSectionTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeCriticalSection(&m_section); }
  void TearDown() override { DeleteCriticalSection(&m_section); }
  CRITICAL_SECTION m_section;
};

// Joins before returning, so the result is complete when read, and leaves on the thread that
// entered, as ownership requires.
bool TryFromAnotherThread(LPCRITICAL_SECTION section) {
  bool entered = false;
  std::thread([&] {
    entered = TryEnterCriticalSection(section) == TRUE;
    if (entered) LeaveCriticalSection(section);
  }).join();
  return entered;
}

TEST_F(CriticalSectionTest, IsReentrantAndFreeOnlyAfterTheLastLeave) {
  // The depth goes 1, 2, 3 with the guard, then back to 2, 1 and 0; other threads get in only at
  // 0.
  EnterCriticalSection(&m_section);
  EXPECT_EQ(TryEnterCriticalSection(&m_section), TRUE);
  {
    mav::platform::CriticalSectionLock lock(&m_section);
    EXPECT_FALSE(TryFromAnotherThread(&m_section));
  }
  LeaveCriticalSection(&m_section);
  EXPECT_FALSE(TryFromAnotherThread(&m_section));
  LeaveCriticalSection(&m_section);
  EXPECT_TRUE(TryFromAnotherThread(&m_section));
}

TEST_F(CriticalSectionTest, TheGuardLeavesOnAnException) {
  try {
    mav::platform::CriticalSectionLock lock(&m_section);
    throw 1;
  } catch (int) {
  }
  EXPECT_TRUE(TryFromAnotherThread(&m_section));
}

TEST_F(CriticalSectionTest, ExcludesOtherThreads) {
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        mav::platform::CriticalSectionLock lock(&m_section);
        // A plain read and write, so two threads inside at once could lose an update and end below
        // 4 * 20000 = 80000.
        counter = counter + 1;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 80000);
}

TEST(InterlockedTest, ReturnsTheNewValueAndCountsUnderContention) {
  LONG volatile value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchange(&value, 9), 5);
  // The new value comes before the comparand: 9 is not 3, so 1 is not stored. The old value is
  // returned either way.
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 3), 9) << "no exchange when the comparand differs";
  EXPECT_EQ(value, 9);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 9), 9);
  EXPECT_EQ(value, 1);

  LONG volatile shared = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Each pass adds a net 1, giving 4 * 50000 = 200000, with increments and decrements
      // competing.
      for (int i = 0; i < 50000; ++i) {
        InterlockedIncrement(&shared);
        InterlockedIncrement(&shared);
        InterlockedDecrement(&shared);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared, 200000);
}

}  // namespace
