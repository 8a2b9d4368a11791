#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <thread>

#include "platform/FileTime.h"

namespace {

uint64_t Ticks(const FILETIME& time) { return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

TEST(FileTimeTest, NowIsTheUnixTimeCountedFrom1601) {
  constexpr uint64_t kPerSecond = 10000000;
  // time() reads the kernel's coarse clock, which can stand a tick off the precise one near a
  // second's edge, so the bounds come from the same clock as the call.
  auto seconds = [] {
    timespec clock;
    clock_gettime(CLOCK_REALTIME, &clock);
    return static_cast<uint64_t>(clock.tv_sec);
  };
  uint64_t before = seconds() * kPerSecond + 116444736000000000ull;
  FILETIME now{};
  ASSERT_EQ(CoFileTimeNow(&now), S_OK);
  uint64_t after = (seconds() + 1) * kPerSecond + 116444736000000000ull;
  EXPECT_GE(Ticks(now), before);
  EXPECT_LE(Ticks(now), after);
  // 2024-01-01 00:00 UTC, as Windows counts it: a check of the epoch and the unit.
  EXPECT_GT(Ticks(now), 133485408000000000ull);

  FILETIME later{};
  CoFileTimeNow(&later);
  EXPECT_GE(Ticks(later), Ticks(now));
  EXPECT_EQ(CoFileTimeNow(nullptr), E_POINTER);
}

TEST(FileTimeTest, LocalTimeMatchesTheCLibrary) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The precise clock, as GetLocalTime reads it: time() reads a coarse one that may still be
    // in the second before.
    const auto seconds = [] {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      return now.tv_sec;
    };
    time_t before = seconds();
    SYSTEMTIME local{};
    GetLocalTime(&local);
    if (seconds() != before) continue;  // a second went by: compare again
    tm expected;
    localtime_r(&before, &expected);
    EXPECT_EQ(local.wYear, expected.tm_year + 1900);
    EXPECT_EQ(local.wMonth, expected.tm_mon + 1);
    EXPECT_EQ(local.wDay, expected.tm_mday);
    EXPECT_EQ(local.wDayOfWeek, expected.tm_wday);
    EXPECT_EQ(local.wHour, expected.tm_hour);
    EXPECT_EQ(local.wMinute, expected.tm_min);
    EXPECT_EQ(local.wSecond, expected.tm_sec);
    EXPECT_LT(local.wMilliseconds, 1000);
    return;
  }
  FAIL() << "the clock kept moving across seconds";
}

TEST(FileTimeTest, ProcessAndThreadIdsAreTheKernels) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(getpid())) << "the main thread's id is the process id";
  std::set<DWORD> ids = {GetCurrentThreadId()};
  DWORD other = 0;
  DWORD kernel = 0;
  std::thread([&] {
    other = GetCurrentThreadId();
    kernel = static_cast<DWORD>(syscall(SYS_gettid));
  }).join();
  EXPECT_EQ(other, kernel);
  EXPECT_FALSE(ids.count(other));
}

}  // namespace
