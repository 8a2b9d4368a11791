#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/WideFormat.h"
#include "support/TestSupport.h"

using mav::platform::FormatWide;
using mav::test::U8;

namespace {

template <class... Args>
std::string Format(const char16_t* format, Args... args) {
  char16_t buffer[512];
  FormatWide(buffer, 512, format, args...);
  return U8(buffer);
}

TEST(WideFormat, ConversionsTheSystemUses) {
  EXPECT_EQ(Format(u"%s(%i): exception %s -> 0x%08x\r\n", u"MavContext", 43, u"", 0x80004005u),
            "MavContext(43): exception  -> 0x80004005\r\n");
  EXPECT_EQ(Format(u"%08x", 0x8007000Eu), "8007000e");
  EXPECT_EQ(Format(u"%4i-%02i-%02i %02i%c%02i%c%02i.%03i", 2026, 1, 2, 3, u':', 4, u':', 5, 6),
            "2026-01-02 03:04:05.006");
  EXPECT_EQ(Format(u"pid %x tid %x ", 0x1a2bu, 0xffu), "pid 1a2b tid ff ");
  EXPECT_EQ(Format(u"%ls|%d|%u|%X", u"wide", -7, 4294967295u, 0xabcu), "wide|-7|4294967295|ABC");
  EXPECT_EQ(Format(u"%.2f GB", 1.5), "1.50 GB");
  EXPECT_EQ(Format(u"%.2f", 1.005 * 1000), "1005.00");
  EXPECT_EQ(Format(u"100%%"), "100%");
  EXPECT_EQ(Format(u"ver %d.%d.%d.%d ", 7, 4, 93, 0), "ver 7.4.93.0 ");
  EXPECT_EQ(Format(u"%hs", "narrow"), "narrow");
  EXPECT_EQ(Format(u"%llu", 18446744073709551615ull), "18446744073709551615");
}

TEST(WideFormat, WidthsFlagsAndOddInput) {
  EXPECT_EQ(Format(u"[%4i]", 7), "[   7]");
  EXPECT_EQ(Format(u"[%-4i]", 7), "[7   ]");
  EXPECT_EQ(Format(u"[%04i]", -7), "[-007]");
  EXPECT_EQ(Format(u"[%03i]", 12345), "[12345]");
  EXPECT_EQ(Format(u"[%5s]", u"ab"), "[   ab]");
  EXPECT_EQ(Format(u"[%s]", static_cast<const char16_t*>(nullptr)), "[(null)]");
  EXPECT_EQ(Format(u"[%q]"), "[%q]");  // unknown conversions are copied as written
  EXPECT_EQ(Format(u"tail %"), "tail ");
  EXPECT_EQ(Format(u"%s", u"\u00e9\u4e2d"), "\u00e9\u4e2d");
}

TEST(WideFormat, ArgumentsAreNeverFormattedAgain) { EXPECT_EQ(Format(u"%s", u"%s%n%x"), "%s%n%x"); }

TEST(WideFormat, CutsAtTheBufferAndTerminates) {
  std::u16string longText(600, u'a');
  char16_t buffer[512];
  size_t written = FormatWide(buffer, 512, u"%s", longText.c_str());
  EXPECT_EQ(written, 511u);
  EXPECT_EQ(std::u16string(buffer), std::u16string(511, u'a'));

  char16_t small[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(FormatWide(small, 4, u"%08x", 0x12345678u), 3u);
  EXPECT_EQ(std::u16string(small), u"123");

  char16_t none[1] = {u'x'};
  EXPECT_EQ(FormatWide(none, 1, u"abc"), 0u);
  EXPECT_EQ(none[0], 0);
  EXPECT_EQ(FormatWide(none, 0, u"abc"), 0u);
}

}  // namespace

// A field wider or more precise than any buffer of ours is refused whole: the buffer gets the
// empty text and nothing past it is touched, however large the number written in the format.
TEST(WideFormat, AWidthOrPrecisionBeyondTheLimitIsRefused) {
  struct Case {
    const char16_t* format;
    bool number;  // takes an int, else a string
  };
  const Case cases[] = {
      {u"%999999999d", true},
      {u"%.99999f", true},
      {u"%.999999999f", true},
      {u"%.999999999d", true},
      {u"%2147483648d", true},
      {u"%.2147483648d", true},
      {u"%.4294967297d", true},
      {u"%99999999999999999999d", true},
      {u"%.99999999999999999999x", true},
      {u"%-999999999s", false},
      {u"%0999999999x", true},
      {u"%.99999999999999999999s", false},
      {u"%513s", false},
      {u"%.513i", true},
      {u"ok %i then %600s", true},
  };
  constexpr size_t kCapacity = 16;
  constexpr size_t kGuard = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.format));
    char16_t buffer[kCapacity + kGuard];
    for (char16_t& unit : buffer) unit = u'#';
    size_t written =
        c.number ? FormatWide(buffer, kCapacity, c.format, 7, u"x") : FormatWide(buffer, kCapacity, c.format, u"x");
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(buffer[0], 0);
    for (size_t i = 1; i < kCapacity + kGuard; ++i) ASSERT_EQ(buffer[i], u'#') << i;
  }
}

TEST(WideFormat, FieldsUpToTheLimitAreWrittenWhole) {
  constexpr size_t kLimit = mav::platform::kFormatFieldLimit;
  static char16_t buffer[2048];
  EXPECT_EQ(FormatWide(buffer, 2048, u"%512d", 7), kLimit);
  EXPECT_EQ(std::u16string(buffer), std::u16string(kLimit - 1, u' ') + u"7");
  EXPECT_EQ(FormatWide(buffer, 2048, u"%.512i", -7), kLimit + 1);
  EXPECT_EQ(std::u16string(buffer), u"-" + std::u16string(kLimit - 1, u'0') + u"7");
  EXPECT_EQ(FormatWide(buffer, 2048, u"%-512s|", u"x"), kLimit + 1);
  EXPECT_EQ(std::u16string(buffer), u"x" + std::u16string(kLimit - 1, u' ') + u"|");

  // The largest double with the largest precision: every digit, none lost on the way.
  char expected[1024];
  int length = std::snprintf(expected, sizeof expected, "%.512f", -1.7976931348623157e308);
  ASSERT_GT(length, 800);
  EXPECT_EQ(FormatWide(buffer, 2048, u"%.512f", -1.7976931348623157e308), static_cast<size_t>(length));
  EXPECT_EQ(U8(buffer), expected);

  // A small buffer still cuts a field that fits the limit.
  char16_t small[8];
  EXPECT_EQ(FormatWide(small, 8, u"%512d", 7), 7u);
  EXPECT_EQ(std::u16string(small), std::u16string(7, u' '));
}
