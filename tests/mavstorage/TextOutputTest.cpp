// The text helpers of mavstorage's output that have rules of their own: the share bar and
// its percentage, byte counts with their exact figure, times, and columns by terminal cells.
#include <gtest/gtest.h>

#include <sstream>

#include "TextOutput.h"

namespace mavstorage {
namespace {

TEST(MavstorageShareBar, FillsTheShareToTheNearestCellButNeverHidesAnEdge) {
  struct Case {
    uint64_t part, whole;
    size_t width;
    const char* bar;
    const char* percent;
  };
  const uint64_t tebibyte = 1ull << 40;
  const Case cases[] = {
      {0, 100, 10, "[..........]", "0%"},
      {1, 1000000, 10, "[#.........]", "1%"},  // a little used is not shown as nothing
      {25, 100, 10, "[###.......]", "25%"},    // 2.5 cells round up
      {24, 100, 10, "[##........]", "24%"},
      {50, 100, 4, "[##..]", "50%"},
      {999999, 1000000, 10, "[#########.]", "99%"},  // nearly full is not full
      {100, 100, 10, "[##########]", "100%"},
      {150, 100, 10, "[##########]", "100%"},  // more than the whole is the whole
      {5, 0, 10, "[..........]", "0%"},        // a volume without size
      {tebibyte * 1000 / 3, tebibyte * 1000, 3, "[#..]", "33%"},
      {UINT64_MAX - 1, UINT64_MAX, 20, "[###################.]", "99%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.part) + " of " + std::to_string(c.whole));
    EXPECT_EQ(ShareBar(c.part, c.whole, c.width), c.bar);
    EXPECT_EQ(SharePercent(c.part, c.whole), c.percent);
  }
}

TEST(MavstorageBytes, ShowTheExactCountWhereTheFigureIsRounded) {
  EXPECT_EQ(FormatBytesExact(0), "0 B");
  EXPECT_EQ(FormatBytesExact(1023), "1023 B");
  EXPECT_EQ(FormatBytesExact(1024), "1.0 KiB (1024 bytes)");
  EXPECT_EQ(FormatBytesExact(1782579200), "1.7 GiB (1782579200 bytes)");
  EXPECT_EQ(FormatBytesExact(UINT64_MAX), "16.0 EiB (18446744073709551615 bytes)");
}

TEST(MavstorageFileTime, ShowsUtcWithASpaceAndNoneAsADash) {
  EXPECT_EQ(FormatFileTime(0), "-");
  EXPECT_EQ(FormatFileTime(134425800000000000), "2026-12-24 10:00:00Z");
  EXPECT_EQ(FormatFileTime(UINT64_MAX), "60056-05-28 05:36:10Z");
}

TEST(MavstorageDisplayWidth, CountsTheCellsATerminalGives) {
  struct Case {
    const char* text;
    size_t cells;
  };
  const Case cases[] = {
      {"", 0},
      {"D:\\Video", 8},
      {"caf\u00e9", 4},           // precomposed
      {"cafe\u0301", 4},          // e and a combining accent
      {"\u5f55\u50cf", 4},        // CJK ideographs
      {"\u30d3\u30c7\u30aa", 6},  // katakana
      {"\ud55c\uad6d", 4},        // hangul
      {"\uff21", 2},              // fullwidth A
      {"\U0001F3A5", 2},          // movie camera
      {"\u2764\ufe0f", 1},        // heart with its emoji selector: the selector takes no cell
      {"\U0001F4F9 cam", 6},
      {"\xff", 1},      // a stray byte
      {"\xe5\xbd", 2},  // a cut sequence: one cell a byte
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.cells) << c.text;
}

TEST(MavstorageTable, LinesUpColumnsOfWideNames) {
  std::ostringstream out;
  PrintTable(out,
             {{"path", "marker"}, {"/srv/\u5f55\u50cf", "present"}, {"/srv/\U0001F3A5", "missing"}, {"/srv/ab", "x"}});
  EXPECT_EQ(out.str(),
            "path       marker\n"
            "/srv/\u5f55\u50cf  present\n"
            "/srv/\U0001F3A5    missing\n"
            "/srv/ab    x\n");
}

}  // namespace
}  // namespace mavstorage
