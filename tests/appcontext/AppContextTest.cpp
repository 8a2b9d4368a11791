/*
 * Checks that the log pointer starts out null and that g_cs nests within a thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "appcontext/AppContext.h"

namespace {

TEST(AppContext, NoApplicationLogUntilTheHostSetsOne) { EXPECT_EQ(pMavAppLog.load(), nullptr); }

TEST(AppContext, ProcessWideSectionIsReentrantAndExcludesOtherThreads) {
  EnterCriticalSection(&g_cs);
  EnterCriticalSection(&g_cs);
  bool entered = true;
  // Tried from a second thread, because the owner's own attempt would succeed and prove nothing.
  std::thread([&] {
    entered = TryEnterCriticalSection(&g_cs) != FALSE;
    if (entered) LeaveCriticalSection(&g_cs);
  }).join();
  EXPECT_FALSE(entered);
  LeaveCriticalSection(&g_cs);
  LeaveCriticalSection(&g_cs);
  std::thread([&] {
    entered = TryEnterCriticalSection(&g_cs) != FALSE;
    if (entered) LeaveCriticalSection(&g_cs);
  }).join();
  EXPECT_TRUE(entered);
}

}  // namespace
