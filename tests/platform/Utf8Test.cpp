/*
 * Checks the UTF-8 encoder and decoder on single code points, then the whole-string conversions in
 * both directions, which have to follow the same rules. An invalid byte or a lone surrogate turns
 * into U+FFFD and conversion goes on after it, so bad input costs single characters and never the
 * rest of the text.
 */
#include <gtest/gtest.h>

#include "platform/Utf8.h"
#include "platform/WideString.h"

namespace mav::platform {
namespace {

std::string Encoded(char32_t code) {
  std::string out;
  AppendUtf8(code, out);
  return out;
}

// The values sit on both sides of each change of length and of the surrogate gap between U+D7FF
// and U+E000. U+0800, for example, is the first to need three bytes: its bits split into 0000,
// 100000 and 000000, which gives E0 A0 80. Each value is encoded and then decoded back. Zero is
// built with a count because a literal would end at the null.
TEST(Utf8, EachFormStartsAndEndsWhereItsLengthChanges) {
  const struct {
    char32_t code;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.code));
    EXPECT_EQ(Encoded(c.code), c.bytes);
    const Utf8Sequence decoded = DecodeUtf8(c.bytes, 0);
    EXPECT_TRUE(decoded.valid);
    EXPECT_EQ(decoded.code, c.code);
    EXPECT_EQ(decoded.length, c.bytes.size());
  }
}

TEST(Utf8, WhatIsNotTheShortestFormOfAScalarValueIsOneInvalidByte) {
  const struct {
    const char* why;
    std::string bytes;
  } cases[] = {
      {"a continuation byte first", "\x80"},
      {"the last continuation byte first", "\xBF"},
      {"an overlong two-byte form of '/'", "\xC0\xAF"},
      {"an overlong two-byte form of U+007F", "\xC1\xBF"},
      {"an overlong three-byte form of U+07FF", "\xE0\x9F\xBF"},
      {"an overlong four-byte form of U+FFFF", "\xF0\x8F\xBF\xBF"},
      {"a high surrogate", "\xED\xA0\x80"},
      {"a low surrogate", "\xED\xBF\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"a lead byte past F4", "\xF5\x80\x80\x80"},
      {"a five-byte lead", "\xF8\x88\x80\x80\x80"},
      {"FE", "\xFE"},
      {"FF", "\xFF"},
      {"a two-byte form cut short", "\xC3"},
      {"a three-byte form cut short", "\xE4\xB8"},
      {"a four-byte form cut short", "\xF0\x9F\x98"},
      {"a continuation byte missing",
       "\xE4"
       "a\xB8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Utf8Sequence decoded = DecodeUtf8(c.bytes, 0);
    EXPECT_FALSE(decoded.valid);
    EXPECT_EQ(decoded.code, kReplacementCharacter);
    // A length of one, even where several bytes look as if they belong together, lets the caller
    // resume at the very next byte, so a valid character right behind a broken lead byte is not
    // swallowed.
    EXPECT_EQ(decoded.length, 1u);
  }
}

// The replacements follow from the one-byte rule: ED A0 80, an encoded surrogate, becomes three
// U+FFFD. Some literals are split in two because a hex escape would otherwise take a following
// letter such as 'a' or 'b' as another digit.
TEST(Utf8, TheConversionToUtf16ReplacesEachInvalidByte) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"plain", u"plain"},
      {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // one code point, two units
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xE4\xB8", u"\uFFFD\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"\xE4"
       "a\xB8",
       u"\uFFFDa\uFFFD"},
      {"\xF0\x9F\x98"
       "x",
       u"\uFFFD\uFFFD\uFFFDx"},
      {"ok\xE2\x82", u"ok\uFFFD\uFFFD"},  // cut by the end of the text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
  }
}

// A high surrogate joins only with a low one directly after it. In D800 D83D DE00 the first unit
// is replaced, and the other two give 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
TEST(Utf8, TheConversionFromUtf16PairsSurrogatesAndReplacesLoneOnes) {
  const struct {
    const char* why;
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {"ASCII only", u"C:\\Video\\index", "C:\\Video\\index"},
      {"a pair", u"a\xD83D\xDE00z", "a\xF0\x9F\x98\x80z"},
      {"the highest pair", u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
      {"a high surrogate at the end", u"ab\xD800", "ab\xEF\xBF\xBD"},
      {"a high surrogate before a letter", u"\xD800x", "\xEF\xBF\xBDx"},
      {"a low surrogate alone", u"x\xDC00y", "x\xEF\xBF\xBDy"},
      {"low then high", u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"two highs then a low", u"\xD800\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"ASCII runs between other forms", u"ab\u00E9cd\u20ACef",
       "ab\xC3\xA9"
       "cd\xE2\x82\xAC"
       "ef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    // The pointer form stops at the first zero unit; no case contains one, so both forms must
    // agree.
    EXPECT_EQ(Utf16ToUtf8(c.utf16.c_str()), c.utf8);
    // The counted form of the call says the same.
    const int units = static_cast<int>(c.utf16.size());
    // A null buffer of size 0 asks for the number of bytes. As the unit count is passed
    // explicitly, no terminator is included: the case "a pair" has 4 units and needs 6 bytes.
    const int needed = WideCharToMultiByte(CP_UTF8, 0, c.utf16.c_str(), units, nullptr, 0, nullptr, nullptr);
    // Fatal on purpose, since the buffer below is sized from this number.
    ASSERT_EQ(needed, static_cast<int>(c.utf8.size()));
    std::string out(static_cast<size_t>(needed), '\0');
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, c.utf16.c_str(), units, out.data(), needed, nullptr, nullptr), needed);
    EXPECT_EQ(out, c.utf8);
  }
}

}  // namespace
}  // namespace mav::platform
