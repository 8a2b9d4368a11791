/*
 * Checks the conversion between a GUID and its braced text in both directions. Printing is
 * compared with fixed texts, parsing with one sample GUID in either letter case and with a list of
 * near misses, and the last test feeds the printed text back to the parser. The tests share
 * nothing but the constant sample, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/EnumString.h"
#include "platform/Guid.h"
#include "support/TestSupport.h"

namespace {

const GUID kSample = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

TEST(ComRuntimeGuid, PrintsTheBracedUpperCaseForm) {
  // The text is 38 characters (32 digits, 4 dashes, 2 braces) and the closing NUL makes 39, which
  // is also the count returned.
  WCHAR text[39];
  EXPECT_EQ(StringFromGUID2(kSample, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{1CF2B120-547D-101B-8E65-08002B2BD119}");
  EXPECT_EQ(StringFromGUID2(IID_IEnumString, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{00000101-0000-0000-C000-000000000046}");
  EXPECT_EQ(StringFromGUID2(GUID_NULL, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{00000000-0000-0000-0000-000000000000}");
  // One unit too few gives 0, not a shortened text.
  EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0);
  EXPECT_EQ(StringFromGUID2(kSample, nullptr, 39), 0);
}

TEST(ComRuntimeGuid, ParsesTheBracedFormInEitherCase) {
  CLSID parsed;
  ASSERT_EQ(CLSIDFromString(u"{1CF2B120-547D-101B-8E65-08002B2BD119}", &parsed), S_OK);
  EXPECT_EQ(parsed, kSample);
  ASSERT_EQ(CLSIDFromString(u"{1cf2b120-547d-101b-8e65-08002b2bd119}", &parsed), S_OK);
  EXPECT_EQ(parsed, kSample);
}

TEST(ComRuntimeGuid, RefusesEverythingElse) {
  const char16_t* cases[] = {
      u"",
      u"1CF2B120-547D-101B-8E65-08002B2BD119",     // no braces
      u"{1CF2B120-547D-101B-8E65-08002B2BD119",    // no closing brace
      u"{1CF2B120-547D-101B-8E65-08002B2BD11}",    // a digit short
      u"{1CF2B120-547D-101B-8E65-08002B2BD1199}",  // a digit long
      u"{1CF2B120-547D-101B-8E65-08002B2BD119}x",  // trailing text
      u"{1CF2B120-547D-101B-8E65-08002B2BD11G}",   // not hex
      u"{1CF2B120-547D-101B8-E65-08002B2BD119}",   // a dash moved
      u"{1CF2B120 547D-101B-8E65-08002B2BD119}",   // a dash missing
      u"{+CF2B120-547D-101B-8E65-08002B2BD119}",
      u"{",
      u"{1CF2",
  };
  for (const char16_t* text : cases) {
    SCOPED_TRACE(mav::test::U8(text));
    // Starts as a real value, so the GUID_NULL check below proves that a refused text clears the
    // output.
    CLSID parsed = kSample;
    EXPECT_EQ(CLSIDFromString(text, &parsed), E_INVALIDARG);
    EXPECT_EQ(parsed, GUID_NULL);
  }
  CLSID parsed;
  EXPECT_EQ(CLSIDFromString(nullptr, &parsed), E_INVALIDARG);
  EXPECT_EQ(CLSIDFromString(u"{1CF2B120-547D-101B-8E65-08002B2BD119}", nullptr), E_INVALIDARG);
}

TEST(ComRuntimeGuid, RoundTrips) {
  // All zeros and all ones are the extremes: a lost leading zero or a sign-extended byte would
  // show here.
  const GUID samples[] = {kSample,
                          IID_IUnknown,
                          IID_IClassFactory,
                          GUID_NULL,
                          {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}};
  for (const GUID& guid : samples) {
    WCHAR text[39];
    ASSERT_EQ(StringFromGUID2(guid, text, 39), 39);
    CLSID back;
    ASSERT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_EQ(back, guid);
  }
}

}  // namespace
