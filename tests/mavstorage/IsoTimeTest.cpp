// FILETIME ticks as ISO-8601 UTC text and back, as db list and db usage show and take them.
#include <gtest/gtest.h>

#include "IsoTime.h"

namespace mav::test {
namespace {

using mavstorage::DaysBetween;
using mavstorage::FormatIsoTime;
using mavstorage::ParseIsoTime;

// The largest value with the top bit clear, that is, the largest a signed 64-bit integer holds.
constexpr uint64_t kLargest = 0x7FFFFFFFFFFFFFFFull;

// A tick is 100 ns and tick 0 is the start of 1601, so 1970 lies 11644473600 seconds, or
// 116444736000000000 ticks, later. The year is not limited to four digits, as the largest value
// shows.
TEST(IsoTime, FormatsTicksToTheSecondInUtc) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "1601-01-01T00:00:00Z"},
      {116444736000000000, "1970-01-01T00:00:00Z"},
      {133537247990000000, "2024-02-29T23:59:59Z"},  // a leap day
      {133537247999999999, "2024-02-29T23:59:59Z"},  // fractions are cut, never rounded up
      {134425800000000000, "2026-12-24T10:00:00Z"},
      {kLargest, "30828-09-14T02:48:05Z"},
  };
  for (const auto& [ticks, text] : cases) EXPECT_EQ(FormatIsoTime(ticks), text) << ticks;
}

// An offset is subtracted to get UTC: 12:30 at +02:30 is 10:00Z, and 00:00 at -10:00 is 10:00Z as
// well. Half a second is 5000000 ticks. A date alone means midnight UTC, so 2026-12-25 is 14
// hours, or 504000000000 ticks, after the first case.
TEST(IsoTime, ReadsUtcTimesOffsetsFractionsAndDates) {
  const std::vector<std::pair<std::string, uint64_t>> cases = {
      {"2026-12-24T10:00:00Z", 134425800000000000},
      {"2026-12-24T10:00Z", 134425800000000000},
      {"2026-12-24T12:30:00+02:30", 134425800000000000},
      {"2026-12-24T00:00:00-10:00", 134425800000000000},
      {"2026-12-24T10:00:00.5Z", 134425800005000000},
      {"2026-12-24T10:00:00,0000001Z", 134425800000000001},
      {"2026-12-24T10:00:00.123456789Z", 134425800001234567},  // past 100 ns nothing counts
      {"2026-12-25", 134426304000000000},
      {"1601-01-01T00:00:00Z", 0},
      {"2024-02-29T23:59:59Z", 133537247990000000},
      {"9999-12-31T23:59:59Z", 2650467743990000000},
  };
  for (const auto& [text, ticks] : cases) {
    std::optional<uint64_t> read = ParseIsoTime(text);
    // The assertion stops the test before an empty optional would be dereferenced on the next
    // line.
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, ticks) << text;
  }
}

// A time of day needs Z or an offset with a colon, and the letters must be capitals. Dates are
// checked against the calendar, so 29 February is refused in 2023 and 2026, and second 60 is
// refused too. An offset of +00:01 at the very start of 1601 would land a minute before tick 0,
// which an unsigned count can't hold.
TEST(IsoTime, RefusesTextThatIsNotAUtcTime) {
  for (const char* text : {"",
                           "2026",
                           "2026-12",
                           "2026-1-24",
                           "2026-12-24T",
                           "2026-12-24T10:00:00",
                           "2026-12-24 10:00:00Z",
                           "2026-12-24t10:00:00Z",
                           "2026-12-24T10:00:00z",
                           "2026-12-24T10:00:00ZZ",
                           "2026-12-24T10:00:00Z ",
                           "2026-02-29",
                           "2023-02-29T00:00:00Z",
                           "2026-13-01",
                           "2026-00-01",
                           "2026-12-32",
                           "2026-12-00",
                           "2026-12-24T24:00:00Z",
                           "2026-12-24T10:60:00Z",
                           "2026-12-24T10:00:60Z",
                           "2026-12-24T10:00:00.Z",
                           "2026-12-24T10:00:00+0200",
                           "2026-12-24T10:00:00+24:00",
                           "1601-01-01T00:00:00+00:01",
                           "1600-12-31",
                           "+2026-12-24",
                           "134425800000000000"})
    EXPECT_FALSE(ParseIsoTime(text)) << text;
}

TEST(IsoTime, CountsDaysWithFractions) {
  // 24 * 3600 seconds of 10000000 ticks each.
  constexpr uint64_t kDay = 864000000000;
  // The shared start of 5 ticks cancels out, which leaves ten days and a quarter.
  EXPECT_DOUBLE_EQ(DaysBetween(5, 5 + 10 * kDay + kDay / 4), 10.25);
  EXPECT_DOUBLE_EQ(DaysBetween(7, 7), 0);
  // The end lies before the start here. A plain unsigned subtraction would wrap to a huge number
  // of days, so the result has to be held at 0.
  EXPECT_DOUBLE_EQ(DaysBetween(kDay, 0), 0);  // never negative
}

}  // namespace
}  // namespace mav::test
