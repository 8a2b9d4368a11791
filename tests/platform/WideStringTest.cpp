/*
 * Checks the conversions between UTF-8 and UTF-16, with malformed input replaced by U+FFFD, and
 * the bounded copy, append and case-blind compare of char16_t strings.
 */
#include <gtest/gtest.h>

#include "platform/WideString.h"

using namespace mav::platform;

namespace {

TEST(WideString, Utf8RoundTripAndReplacement) {
  // The last character lies above U+FFFF, so it takes a surrogate pair in UTF-16 and the round
  // trip must keep both halves together.
  const std::u16string text = u"D:\\Vid\u00e9o\\\u4e2d\U0001F4F9";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");  // lone surrogate
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xE4\xB8"), u"\uFFFD\uFFFD");  // cut sequence
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(Utf16ToUtf8(static_cast<const char16_t*>(nullptr)), "");
}

TEST(WideString, CopyAppendAndCompare) {
  char16_t buffer[6];
  // The capacity counts the terminator: five units fit in 6, six do not.
  EXPECT_TRUE(WideCopy(buffer, 6, u"abcde"));
  EXPECT_FALSE(WideCopy(buffer, 6, u"abcdef"));
  EXPECT_EQ(std::u16string(buffer), u"abcde");
  EXPECT_TRUE(WideCopy(buffer, 6, u"ab"));
  EXPECT_TRUE(WideAppend(buffer, 6, u"cde"));
  EXPECT_FALSE(WideAppend(buffer, 6, u"f"));
  EXPECT_EQ(std::u16string(buffer), u"abcde");

  EXPECT_EQ(CompareNoCase(u"user", u"USER"), 0);
  EXPECT_NE(CompareNoCase(u"user", u"users"), 0);
  // Only the first four units are compared, so the trailing s plays no part.
  EXPECT_EQ(CompareNoCase(u"users", u"USER", 4), 0);
  EXPECT_NE(CompareNoCase(u"users", u"USER", 5), 0);  // the NUL takes part in a five-unit compare
  EXPECT_NE(CompareNoCase(u"\u00e9", u"\u00c9"), 0);  // only ASCII letters fold
  EXPECT_EQ(FoldCase(u"Software\\Classes"), u"SOFTWARE\\CLASSES");
}

}  // namespace
