/*
 * Checks FormatWide, a printf-style formatter that writes char16_t text into a buffer of a given
 * capacity and returns the units written, terminator not counted. Short results go through the
 * Format helper, which turns them into UTF-8 for comparison with narrow literals. The tests of
 * cutting call FormatWide directly, as they need its count and a buffer size of their own. Long
 * fields that fit are held against snprintf with the same format and value.
 */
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
  // Room for 511 units and the terminator. The count is dropped here, so a longer result would
  // come back cut with no sign of it.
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
  // In binary the product falls just below 1005, at about 1004.9999999999999, so this passes only
  // if the digits are rounded; cutting them off would give 1004.99.
  EXPECT_EQ(Format(u"%.2f", 1.005 * 1000), "1005.00");
  EXPECT_EQ(Format(u"100%%"), "100%");
  EXPECT_EQ(Format(u"ver %d.%d.%d.%d ", 7, 4, 93, 0), "ver 7.4.93.0 ");
  EXPECT_EQ(Format(u"%hs", "narrow"), "narrow");
  EXPECT_EQ(Format(u"%llu", 18446744073709551615ull), "18446744073709551615");
}

TEST(WideFormat, WidthsFlagsAndOddInput) {
  EXPECT_EQ(Format(u"[%4i]", 7), "[   7]");
  EXPECT_EQ(Format(u"[%-4i]", 7), "[7   ]");
  // The sign counts towards the width of 4, so two zeros go between it and the digit.
  EXPECT_EQ(Format(u"[%04i]", -7), "[-007]");
  EXPECT_EQ(Format(u"[%03i]", 12345), "[12345]");
  EXPECT_EQ(Format(u"[%5s]", u"ab"), "[   ab]");
  EXPECT_EQ(Format(u"[%s]", static_cast<const char16_t*>(nullptr)), "[(null)]");
  EXPECT_EQ(Format(u"[%q]"), "[%q]");  // unknown conversions are copied as written
  // A percent sign that ends the format is dropped; the terminator behind it must not be taken for
  // a conversion letter.
  EXPECT_EQ(Format(u"tail %"), "tail ");
  EXPECT_EQ(Format(u"%s", u"\u00e9\u4e2d"), "\u00e9\u4e2d");
}

// The inserted text looks like a format itself. A second pass over the result would fetch
// arguments that were not passed.
TEST(WideFormat, ArgumentsAreNeverFormattedAgain) { EXPECT_EQ(Format(u"%s", u"%s%n%x"), "%s%n%x"); }

TEST(WideFormat, CutsAtTheBufferAndTerminates) {
  std::u16string longText(600, u'a');
  char16_t buffer[512];
  size_t written = FormatWide(buffer, 512, u"%s", longText.c_str());
  EXPECT_EQ(written, 511u);
  EXPECT_EQ(std::u16string(buffer), std::u16string(511, u'a'));

  char16_t small[4] = {u'x', u'x', u'x', u'x'};
  // Eight digits are due, but capacity 4 leaves room for three and the terminator. The count is
  // what was written, not the eight that snprintf would report.
  EXPECT_EQ(FormatWide(small, 4, u"%08x", 0x12345678u), 3u);
  EXPECT_EQ(std::u16string(small), u"123");

  char16_t none[1] = {u'x'};
  EXPECT_EQ(FormatWide(none, 1, u"abc"), 0u);
  EXPECT_EQ(none[0], 0);
  EXPECT_EQ(FormatWide(none, 0, u"abc"), 0u);
}

}  // namespace

// A field wider or more precise than the buffer is formatted as far as the buffer holds,
// whatever number the format writes, and nothing past the buffer is touched.
TEST(WideFormat, AFieldBeyondTheBufferIsCutAtTheBuffer) {
  enum Arguments { kInt, kHex, kDouble, kText, kIntAndText };
  struct Case {
    const char16_t* format;
    Arguments arguments;
    std::u16string expected;
  };
  constexpr size_t kCapacity = 16;
  const std::u16string blanks(kCapacity - 1, u' ');
  const std::u16string zeros(kCapacity - 1, u'0');
  // At capacity 16 a result has at most 15 units, so -7 with a huge precision shows its sign and
  // 14 zeros, and the 7 is lost. 2147483648 is one past the largest int, 4294967297 would wrap to
  // 1 in 32 bits and give "-7", and the twenty nines overflow even 64 bits. For text a precision
  // is an upper limit, so "x" stays as it is.
  const Case cases[] = {
      {u"%999999999d", kInt, blanks},
      {u"%.99999f", kDouble, u"1.5" + std::u16string(kCapacity - 4, u'0')},
      {u"%.999999999f", kDouble, u"1.5" + std::u16string(kCapacity - 4, u'0')},
      {u"%.999999999d", kInt, u"-" + std::u16string(kCapacity - 2, u'0')},
      {u"%2147483648d", kInt, blanks},
      {u"%.2147483648d", kInt, u"-" + std::u16string(kCapacity - 2, u'0')},
      {u"%.4294967297d", kInt, u"-" + std::u16string(kCapacity - 2, u'0')},
      {u"%99999999999999999999d", kInt, blanks},
      {u"%.99999999999999999999x", kHex, zeros},
      {u"%-999999999s", kText, u"x" + std::u16string(kCapacity - 2, u' ')},
      {u"%0999999999x", kHex, zeros},
      {u"%.99999999999999999999s", kText, u"x"},
      {u"%513s", kText, blanks},
      {u"%.513i", kInt, u"-" + std::u16string(kCapacity - 2, u'0')},
      {u"ok %i then %600s", kIntAndText, u"ok -7 then" + std::u16string(kCapacity - 11, u' ')},
  };
  // Units behind the capacity passed to FormatWide, filled with '#' so that a write past the end
  // shows up as a changed unit.
  constexpr size_t kGuard = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.format));
    char16_t buffer[kCapacity + kGuard];
    for (char16_t& unit : buffer) unit = u'#';
    size_t written = 0;
    switch (c.arguments) {
      case kInt:
        written = FormatWide(buffer, kCapacity, c.format, -7);
        break;
      case kHex:
        written = FormatWide(buffer, kCapacity, c.format, 0xabu);
        break;
      case kDouble:
        written = FormatWide(buffer, kCapacity, c.format, 1.5);
        break;
      case kText:
        written = FormatWide(buffer, kCapacity, c.format, u"x");
        break;
      case kIntAndText:
        written = FormatWide(buffer, kCapacity, c.format, -7, u"x");
        break;
    }
    EXPECT_EQ(std::u16string(buffer), c.expected);
    EXPECT_EQ(written, c.expected.size());
    for (size_t i = kCapacity; i < kCapacity + kGuard; ++i) ASSERT_EQ(buffer[i], u'#') << i;
  }
}

// Widths and precisions of every size give what the C library gives, digit for digit, when
// the buffer holds them.
TEST(WideFormat, FieldsAreWrittenWholeWhenTheBufferHoldsThem) {
  // The format is narrow because snprintf reads it as it stands; FormatWide gets a widened copy.
  // The kind tells which value is passed: integer, real, or the fixed text "x".
  struct Case {
    const char* format;
    enum { kInt, kUnsigned, kDouble, kText } kind;
    long long integer;
    double real;
  };
  // Brackets and bars show where a field ends, and keep the output from being empty where zero at
  // precision 0 gives no digits. The smallest int is there because its magnitude does not fit an
  // int: negating it as one would overflow.
  const Case cases[] = {
      {"%512d", Case::kInt, 7, 0},
      {"%.512i", Case::kInt, -7, 0},
      {"%.5d", Case::kInt, 7, 0},
      {"%.5d", Case::kInt, -7, 0},
      {"%8.3d", Case::kInt, -7, 0},
      {"%-8.3d|", Case::kInt, 7, 0},
      {"[%.0d]", Case::kInt, 0, 0},
      {"%.1i", Case::kInt, 0, 0},
      {"%.3d", Case::kInt, -2147483647 - 1, 0},
      {"%.1500d", Case::kInt, -7, 0},
      {"%2000d", Case::kInt, 7, 0},
      {"%.5u", Case::kUnsigned, 42, 0},
      {"[%.0x]", Case::kUnsigned, 0, 0},
      {"%.3x", Case::kUnsigned, 0xabcd, 0},
      {"%.6X", Case::kUnsigned, 0xabcd, 0},
      {"%.1500x", Case::kUnsigned, 0xffffffff, 0},
      {"%.512f", Case::kDouble, 0, -1.7976931348623157e308},
      {"%.1500f", Case::kDouble, 0, -1.7976931348623157e308},
      {"%.1500f", Case::kDouble, 0, 4.9406564584124654e-324},  // the smallest double: 1074 digits
      {"%.1100f", Case::kDouble, 0, 0.1},
      {"%2000.2f", Case::kDouble, 0, 1.5},
      {"%-512s|", Case::kText, 0, 0},
      {"%1500s|", Case::kText, 0, 0},
      {"[%.0s]", Case::kText, 0, 0},
  };
  // Both are reused by each case and hold the longest result, the 2000 units of "%2000d", with its
  // terminator.
  static char16_t buffer[4096];
  static char expected[4096];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::u16string format(c.format, c.format + std::char_traits<char>::length(c.format));
    size_t written = 0;
    int length = 0;
    switch (c.kind) {
      case Case::kInt:
        written = FormatWide(buffer, 4096, format.c_str(), static_cast<int>(c.integer));
        length = std::snprintf(expected, sizeof expected, c.format, static_cast<int>(c.integer));
        break;
      case Case::kUnsigned:
        written = FormatWide(buffer, 4096, format.c_str(), static_cast<unsigned>(c.integer));
        length = std::snprintf(expected, sizeof expected, c.format, static_cast<unsigned>(c.integer));
        break;
      case Case::kDouble:
        written = FormatWide(buffer, 4096, format.c_str(), c.real);
        length = std::snprintf(expected, sizeof expected, c.format, c.real);
        break;
      case Case::kText:
        written = FormatWide(buffer, 4096, format.c_str(), u"x");
        length = std::snprintf(expected, sizeof expected, c.format, "x");
        break;
    }
    // snprintf returns a negative number on failure and the full length when it cuts, so these two
    // checks make sure the reference text is whole before it is compared.
    ASSERT_GT(length, 0);
    ASSERT_LT(static_cast<size_t>(length), sizeof expected);
    EXPECT_EQ(written, static_cast<size_t>(length));
    EXPECT_EQ(U8(buffer), expected);
  }

  // A small buffer cuts a field like any other text.
  char16_t small[8];
  EXPECT_EQ(FormatWide(small, 8, u"%512d", 7), 7u);
  EXPECT_EQ(std::u16string(small), std::u16string(7, u' '));
}
