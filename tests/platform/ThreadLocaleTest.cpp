/*
 * Checks that each thread has its own locale, starting at 0x0409, and that zero is refused without
 * changing it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/ThreadLocale.h"
#include "platform/WinError.h"

namespace {

TEST(ThreadLocale, IsKeptPerThreadAndStartsAsEnglishUs) {
  LCID original = GetThreadLocale();
  LCID fresh = 0;
  // Joined at once, so the result is written before it is read.
  std::thread([&] { fresh = GetThreadLocale(); }).join();
  EXPECT_EQ(fresh, 0x0409u);

  ASSERT_EQ(SetThreadLocale(0x0407), TRUE);  // de-DE
  LCID other = 0;
  std::thread([&] {
    SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
    other = GetThreadLocale();
  }).join();
  EXPECT_EQ(other, LOCALE_SYSTEM_DEFAULT);  // stored as given
  EXPECT_EQ(GetThreadLocale(), 0x0407u);    // untouched by the other thread
  // Later tests may run on this same thread and would otherwise inherit the German locale.
  SetThreadLocale(original);
}

TEST(ThreadLocale, RefusesZero) {
  LCID before = GetThreadLocale();
  // Cleared first, so an error left by an earlier call cannot satisfy the check.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(SetThreadLocale(0), FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetThreadLocale(), before);
  EXPECT_EQ(LOCALE_USER_DEFAULT, 0x0400u);
  EXPECT_EQ(LOCALE_SYSTEM_DEFAULT, 0x0800u);
}

}  // namespace
