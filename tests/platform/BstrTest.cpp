/*
 * Checks the BSTR functions and the CComBSTR owner on top of them: the layout in memory, how
 * lengths are counted, what null means, and who owns a string after a copy, a move or a failure.
 * PrefixOf reads the stored byte count straight from memory while Units copies the text out by its
 * counted length, so layout and content are checked apart. Strings held as raw BSTR are freed by
 * hand; those in a CComBSTR go with their owner.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Bstr.h"
#include "support/FaultInjection.h"

namespace {

// The count sits in the four bytes just before the first unit, so text must not be null.
uint32_t PrefixOf(BSTR text) {
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<const char*>(text) - sizeof bytes, sizeof bytes);
  return bytes;
}

// Built from pointer and length, because the pointer alone would end the copy at an embedded NUL.
std::u16string Units(BSTR text) { return std::u16string(text, SysStringLen(text)); }

TEST(Bstr, CarriesItsByteCountBeforeAndANulAfterTheText) {
  BSTR text = SysAllocString(u"abc");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(PrefixOf(text), 6u);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(SysStringByteLen(text), 6u);
  EXPECT_EQ(text[3], u'\0');
  SysFreeString(text);
}

TEST(Bstr, SysAllocStringStopsAtTheFirstNulWhileSysAllocStringLenKeepsEveryUnit) {
  // Five units and the literal's own terminator; a length of 5 leaves that terminator out.
  static const char16_t kText[] = u"ab\0cd";
  struct Case {
    const char* name;
    BSTR text;
    std::u16string expected;
  } cases[] = {
      {"SysAllocString", SysAllocString(kText), u"ab"},
      {"SysAllocStringLen", SysAllocStringLen(kText, 5), std::u16string(kText, 5)},
      {"SysAllocStringLen of null text", SysAllocStringLen(nullptr, 3), std::u16string(3, u'\0')},
      {"SysAllocString of empty text", SysAllocString(u""), u""},
      {"SysAllocStringLen of length 0", SysAllocStringLen(kText, 0), u""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.text, nullptr);
    EXPECT_EQ(Units(c.text), c.expected);
    // Bytes, not units: "ab" gives 4, the five units of kText give 10.
    EXPECT_EQ(PrefixOf(c.text), c.expected.size() * 2);
    EXPECT_EQ(c.text[c.expected.size()], u'\0');
    SysFreeString(c.text);
  }
}

TEST(Bstr, NullIsTheEmptyString) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(Bstr, ByteLengthsMayBeOddAndSurviveCopies) {
  const char bytes[] = {'a', 0, 'b', 0, 'c'};
  BSTR text = SysAllocStringByteLen(bytes, 5);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringByteLen(text), 5u);
  // Five bytes hold two whole units, and the odd byte is dropped: 5 / 2 = 2.
  EXPECT_EQ(SysStringLen(text), 2u);
  EXPECT_EQ(std::memcmp(text, bytes, 5), 0);

  CComBSTR owner;
  owner.Attach(text);
  // The copy has to go by bytes; two units would carry only four of the five and lose the 'c'.
  CComBSTR copy(owner);
  ASSERT_NE(copy.m_str, owner.m_str);
  EXPECT_EQ(SysStringByteLen(copy), 5u);
  EXPECT_EQ(std::memcmp(copy.m_str, bytes, 5), 0);
}

TEST(Bstr, ALengthBeyondTheByteCountGivesNullWithoutAllocating) {
  mav::test::FailNthAllocation watch(1);
  // 0x7FFFFFFF units are 0xFFFFFFFE bytes; with the four-byte prefix and the two-byte terminator
  // the block would pass 32 bits.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x7FFFFFFFu), nullptr);
  EXPECT_FALSE(watch.Triggered());
}

TEST(Bstr, AFailedAllocationGivesNullAndLeavesTheOldStringAlone) {
  BSTR kept = SysAllocString(u"kept");
  {
    mav::test::FailNthAllocation fail(1);
    EXPECT_EQ(SysAllocString(u"x"), nullptr);
    EXPECT_TRUE(fail.Triggered());
  }
  {
    mav::test::FailNthAllocation fail(1);
    EXPECT_EQ(SysAllocStringLen(u"x", 1), nullptr);
  }
  {
    mav::test::FailNthAllocation fail(1);
    // On failure kept must still point to its old text, which is freed at the end of the test.
    EXPECT_EQ(SysReAllocString(&kept, u"replacement"), FALSE);
    EXPECT_EQ(Units(kept), u"kept");
  }
  {
    CComBSTR owner(u"owned");
    static char16_t sentinel[] = u"sentinel";
    BSTR out = sentinel;  // must be overwritten
    // Armed only once owner holds its text, so that the failure meets the allocation in CopyTo.
    mav::test::FailNthAllocation fail(1);
    EXPECT_EQ(owner.CopyTo(&out), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
  }
  SysFreeString(kept);
}

TEST(Bstr, ReAllocationMayTakeItsTextFromTheStringItReplaces) {
  BSTR text = SysAllocString(u"hello world");
  // The source lies inside the string being replaced, six units in, so the old block may go only
  // after its text was copied.
  ASSERT_EQ(SysReAllocString(&text, text + 6), TRUE);
  EXPECT_EQ(Units(text), u"world");
  ASSERT_EQ(SysReAllocStringLen(&text, text, 3), TRUE);
  EXPECT_EQ(Units(text), u"wor");
  BSTR none = nullptr;
  ASSERT_EQ(SysReAllocString(&none, u"new"), TRUE);
  EXPECT_EQ(Units(none), u"new");
  EXPECT_EQ(SysReAllocString(nullptr, u"x"), FALSE);
  SysFreeString(text);
  SysFreeString(none);
}

TEST(Bstr, CComBstrOwnsCopiesAndHandsOver) {
  CComBSTR first(4, u"a\0bc");
  EXPECT_EQ(first.Length(), 4u);
  CComBSTR second;
  second = first;
  EXPECT_NE(second.m_str, first.m_str);
  EXPECT_EQ(Units(second), Units(first));

  CComBSTR moved(std::move(second));
  EXPECT_EQ(second.m_str, nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state is under test
  EXPECT_EQ(moved.Length(), 4u);

  BSTR out = nullptr;
  ASSERT_EQ(moved.CopyTo(&out), S_OK);
  EXPECT_EQ(Units(out), std::u16string(u"a\0bc", 4));
  SysFreeString(out);
  EXPECT_EQ(moved.CopyTo(nullptr), E_POINTER);

  BSTR detached = moved.Detach();
  EXPECT_FALSE(!detached);
  EXPECT_TRUE(!moved);
  SysFreeString(detached);

  CComBSTR self(u"self");
  // Same hazard as above: the old text must outlive the copy.
  self = self.m_str + 1;  // from its own text
  EXPECT_EQ(Units(self), u"elf");
}

}  // namespace
