// The one escape of control characters, shared by the command-line host's output and the
// video log: both forms give the same text, and the buffer form never cuts an escape.
#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"
#include "videolog/PrintableText.h"

using namespace mav::test;

namespace {

TEST(PrintableText, WritesControlCharactersAsCEscapesAndKeepsEverythingElse) {
  struct Case {
    std::string text;
    std::string printed;
  };
  const Case cases[] = {
      {"plain D:\\Video\\ch01", "plain D:\\Video\\ch01"},  // backslashes stay
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0.", 5), "nul\\x00."},
      {"\x01\x07\x1b\x1f", "\\x01\\x07\\x1b\\x1f"},
      {"del\x7f", "del\\x7f"},
      {" ~", " ~"},
      {"Vid\xC3\xA9o \xE4\xB8\xAD \xC2\x80", "Vid\xC3\xA9o \xE4\xB8\xAD \xC2\x80"},  // not C0, not DEL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    EXPECT_EQ(mav::diag::PrintableText(c.text), c.printed);
    const std::u16string wide = U16(c.text);
    WCHAR out[128];
    const size_t written = mav::diag::PrintableText(out, 128, wide.data(), wide.size());
    EXPECT_EQ(U8(std::u16string(out, written)), c.printed);
    EXPECT_EQ(out[written], 0);
  }
}

TEST(PrintableText, BufferFormStopsBeforeAnEscapeThatDoesNotFit) {
  const std::u16string text = u"ab\x01z";
  struct Case {
    size_t capacity;
    std::string printed;
    size_t consumed;  // units of the text the printed form stands for
  };
  for (const Case& c : {Case{1, "", 0}, Case{3, "ab", 2}, Case{6, "ab", 2}, Case{7, "ab\\x01", 3},
                        Case{8, "ab\\x01z", 4}, Case{20, "ab\\x01z", 4}}) {
    WCHAR out[20];
    size_t consumed = 99;
    const size_t written = mav::diag::PrintableText(out, c.capacity, text.data(), text.size(), &consumed);
    EXPECT_EQ(U8(std::u16string(out, written)), c.printed) << c.capacity;
    EXPECT_LT(written, c.capacity);
    EXPECT_EQ(consumed, c.consumed) << c.capacity;
  }
}

}  // namespace
