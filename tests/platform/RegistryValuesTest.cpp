// Values: stored and read back as the exact bytes and type given, sizes reported the Win32
// way, names compared without case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RegistryTestSupport.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<BYTE>;
using mav::test::ValueNames;

// The size counts bytes, and text.size() includes embedded NULs. c_str() has a NUL right after the
// last unit, so copying one unit more takes the terminator with it: "hello" gives 10 bytes
// unterminated and 12 terminated.
Bytes WideBytes(const std::u16string& text, bool terminated) {
  size_t size = (text.size() + (terminated ? 1 : 0)) * sizeof(char16_t);
  Bytes bytes(size);
  std::memcpy(bytes.data(), text.c_str(), size);
  return bytes;
}

// Each test works in a store of its own under a temporary folder. The order of the members
// matters: m_env needs the path of m_root, and both must exist before SetUp creates the key.
// Destruction runs the other way, so the key is closed before the variable and the folder go.
class RegistryValues : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_key.Create(HKEY_LOCAL_MACHINE, u"Software\\Values", KEY_ALL_ACCESS), ERROR_SUCCESS);
  }
  HKEY key() const { return m_key; }

  // Passes the bytes on as they are, with no terminator added, so a test decides exactly what is
  // stored. An empty vector becomes a size of 0.
  LSTATUS Set(const char16_t* name, DWORD type, const Bytes& bytes) {
    return RegSetValueExW(key(), name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
  }

  // The value read back through a buffer of exactly the size the registry reports.
  Bytes Get(const char16_t* name, DWORD* type = nullptr) {
    // The first call passes no buffer and only asks for the size. The second offers exactly that
    // size, although the buffer has one spare byte, so a reported size that is too small fails
    // with ERROR_MORE_DATA.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key(), name, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    Bytes bytes(size + 1, 0xEE);  // never empty, so data is never null
    EXPECT_EQ(RegQueryValueExW(key(), name, nullptr, type, bytes.data(), &size), ERROR_SUCCESS);
    // Cuts off the spare byte, and whatever else the second call did not count as data.
    bytes.resize(size);
    return bytes;
  }

  mav::test::TempFolder m_root;
  mav::test::ScopedEnv m_env{"MAV_ROOT", m_root.path().c_str()};
  CRegKey m_key;
};

TEST_F(RegistryValues, KeepTheirTypeAndExactBytes) {
  struct Case {
    const char16_t* name;
    DWORD type;
    Bytes bytes;
  };
  Bytes oddString = WideBytes(u"abc", false);
  oddString.pop_back();  // 5 bytes: half a code unit at the end
  // The multi-string needs its explicit count of 4, since a plain literal would end at the first
  // NUL; with the terminator it makes 10 bytes. The odd and short entries show that data is not
  // checked against its type: a REG_DWORD of 3 bytes is kept as 3 bytes.
  const std::vector<Case> cases = {
      {u"terminated", REG_SZ, WideBytes(u"hello", true)},
      {u"unterminated", REG_SZ, WideBytes(u"hi", false)},
      {u"odd length", REG_SZ, oddString},
      {u"empty string", REG_SZ, {}},
      {u"expandable", REG_EXPAND_SZ, WideBytes(u"%MAV_ROOT%\\x", true)},
      {u"multi", REG_MULTI_SZ, WideBytes(std::u16string(u"a\0b\0", 4), true)},
      {u"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {u"short dword", REG_DWORD, {1, 2, 3}},
      {u"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"binary with NULs", REG_BINARY, {0, 1, 0, 0, 0xFF, 0}},
      {u"empty binary", REG_BINARY, {}},
      {u"none", REG_NONE, {9}},
      {u"unknown type", 0x12345678, {0xCA, 0xFE}},
  };
  // Everything is stored before anything is read, so each value is looked up among all the others.
  for (const Case& c : cases) ASSERT_EQ(Set(c.name, c.type, c.bytes), ERROR_SUCCESS) << mav::test::U8(c.name);
  for (const Case& c : cases) {
    SCOPED_TRACE(mav::test::U8(c.name));
    // Starts as a type that no case uses, so a query that leaves it unset fails the comparison
    // below.
    DWORD type = 0xDEAD;
    EXPECT_EQ(Get(c.name, &type), c.bytes);
    EXPECT_EQ(type, c.type);
    // Enumeration hands out the same bytes.
    for (DWORD i = 0;; ++i) {
      char16_t name[64];
      // Length and size go in as capacities and come back as actual lengths, so they are set anew
      // for every index. 64 is enough for all cases: the longest data, the expandable string,
      // takes 26 bytes.
      DWORD length = 64, enumType = 0, size = 64;
      BYTE data[64];
      // The loop has no bound of its own. If the name is never listed, the call past the last
      // value returns something other than ERROR_SUCCESS and the assertion ends the test.
      ASSERT_EQ(RegEnumValueW(key(), i, name, &length, nullptr, &enumType, data, &size), ERROR_SUCCESS);
      if (std::u16string(name, length) != c.name) continue;
      EXPECT_EQ(enumType, c.type);
      EXPECT_EQ(Bytes(data, data + size), c.bytes);
      break;
    }
  }
}

TEST_F(RegistryValues, LargeValueRoundTrips) {
  Bytes big(1 << 20);
  // 7 is odd, so the pattern runs through all 256 byte values before it repeats, and lost or
  // shifted pieces show up unless they are off by a multiple of 256.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7);
  ASSERT_EQ(Set(u"big", REG_BINARY, big), ERROR_SUCCESS);
  EXPECT_EQ(Get(u"big"), big);
}

TEST_F(RegistryValues, QueryReportsSizesTheWin32Way) {
  const Bytes stored = WideBytes(u"twelve", true);  // 14 bytes
  ASSERT_EQ(Set(u"v", REG_SZ, stored), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key(), u"v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, stored.size());
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

  BYTE small[4];
  // The size goes in as the room available, 4, and must come back as the room needed, 14. The type
  // is reset so that the answer of the call before cannot pass for this one.
  size = sizeof small;
  type = 0;
  EXPECT_EQ(RegQueryValueExW(key(), u"v", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, stored.size());
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

  BYTE large[64];
  size = sizeof large;
  EXPECT_EQ(RegQueryValueExW(key(), u"v", nullptr, nullptr, large, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, stored.size());
  EXPECT_EQ(Bytes(large, large + size), stored);

  // Existence alone, and the calls Win32 refuses.
  EXPECT_EQ(RegQueryValueExW(key(), u"v", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // A buffer without a size gives the call no limit to write within.
  EXPECT_EQ(RegQueryValueExW(key(), u"v", nullptr, nullptr, large, nullptr), ERROR_INVALID_PARAMETER);
  // The reserved argument must be null itself; a pointer to a zero is refused too.
  DWORD reserved = 0;
  size = sizeof large;
  EXPECT_EQ(RegQueryValueExW(key(), u"v", &reserved, nullptr, large, &size), ERROR_INVALID_PARAMETER);

  size = sizeof large;
  EXPECT_EQ(RegQueryValueExW(key(), u"missing", nullptr, &type, large, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(key(), u"missing", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryValues, NullAndEmptyNameAreTheDefaultValue) {
  // A new key has no default value until one is set, so the lookup finds nothing.
  EXPECT_EQ(RegQueryValueExW(key(), nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(Set(nullptr, REG_SZ, WideBytes(u"default", true)), ERROR_SUCCESS);
  EXPECT_EQ(Get(u""), WideBytes(u"default", true));
  // Set through one form of the name and read through the other, in both directions. The second
  // write replaces type and data, so one value with an empty name is listed below.
  ASSERT_EQ(Set(u"", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  DWORD type = 0;
  EXPECT_EQ(Get(nullptr, &type), (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(ValueNames(key()), std::vector<std::u16string>{u""});
  EXPECT_EQ(RegDeleteValueW(key(), nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key(), u"", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryValues, NamesIgnoreCaseAndKeepTheirStoredCase) {
  ASSERT_EQ(Set(u"MixedCase", REG_SZ, WideBytes(u"first", true)), ERROR_SUCCESS);
  EXPECT_EQ(Get(u"MIXEDCASE"), WideBytes(u"first", true));
  EXPECT_EQ(Get(u"mixedcase"), WideBytes(u"first", true));

  // Overwriting under another spelling replaces the value and keeps the first spelling.
  DWORD type = 0;
  ASSERT_EQ(Set(u"mixedCASE", REG_DWORD, {7, 0, 0, 0}), ERROR_SUCCESS);
  EXPECT_EQ(Get(u"MixedCase", &type), (Bytes{7, 0, 0, 0}));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(ValueNames(key()), std::vector<std::u16string>{u"MixedCase"});

  // Only ASCII letters fold, as in the registry's own comparison.
  ASSERT_EQ(Set(u"\u00C4", REG_SZ, {1}), ERROR_SUCCESS);
  // These are the upper and lower case of one letter outside ASCII. If they folded together, the
  // second write would replace the first and both reads would give 2.
  ASSERT_EQ(Set(u"\u00E4", REG_SZ, {2}), ERROR_SUCCESS);
  EXPECT_EQ(Get(u"\u00C4"), Bytes{1});
  EXPECT_EQ(Get(u"\u00E4"), Bytes{2});

  EXPECT_EQ(RegDeleteValueW(key(), u"MIXEDcase"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key(), u"MixedCase", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  // The delete above used another spelling and removed the only entry, so nothing is left to
  // delete under the stored one.
  EXPECT_EQ(RegDeleteValueW(key(), u"MixedCase"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryValues, SetChecksItsBuffer) {
  EXPECT_EQ(RegSetValueExW(key(), u"v", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
  // The refused call must not have created the value.
  EXPECT_EQ(RegQueryValueExW(key(), u"v", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  // A null pointer is fine when there are no bytes to read; the value then exists and is empty.
  EXPECT_EQ(RegSetValueExW(key(), u"v", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(Get(u"v"), Bytes{});
}

TEST_F(RegistryValues, NamesThatUtf8CannotHoldAreRefused) {
  // 0xD800 opens a surrogate pair, but 'b' cannot close it, so the name has no valid UTF-8 form. A
  // query reports the bad name as well, rather than a value that is not found.
  const char16_t loneSurrogate[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(Set(loneSurrogate, REG_SZ, {1}), ERROR_INVALID_NAME);
  EXPECT_EQ(RegQueryValueExW(key(), loneSurrogate, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_NAME);
  // A proper pair is fine.
  const char16_t pair[] = {u'a', 0xD83D, 0xDE00, 0};
  // The two units form one code point beyond the 16-bit range, and enumeration must give back the
  // same two units.
  ASSERT_EQ(Set(pair, REG_SZ, {1}), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key()), std::vector<std::u16string>{pair});
}

TEST_F(RegistryValues, EnumerationIsOrderedByFoldedName) {
  // Written in an order unlike the expected one. "Alpha" precedes "alpha2" as its folded prefix;
  // folding to lower case instead would put '_' (0x5F) ahead of every letter.
  for (const char16_t* name : {u"beta", u"Alpha", u"_under", u"Gamma", u"alpha2"})
    ASSERT_EQ(Set(name, REG_DWORD, {0, 0, 0, 0}), ERROR_SUCCESS);
  // '_' sorts after the upper-case letters that names fold to.
  EXPECT_EQ(ValueNames(key()), (std::vector<std::u16string>{u"Alpha", u"alpha2", u"beta", u"Gamma", u"_under"}));
}

TEST_F(RegistryValues, EnumerationReportsShortBuffers) {
  ASSERT_EQ(Set(u"LongerName", REG_BINARY, {1, 2, 3, 4, 5}), ERROR_SUCCESS);

  char16_t name[32];
  // Name lengths count UTF-16 units, and the capacity passed in must include the terminator:
  // "LongerName" has 10 units and needs 11.
  DWORD length = 4;
  EXPECT_EQ(RegEnumValueW(key(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(length, 10u);  // the length needed, without the terminator
  length = 10;             // no room for the terminator
  EXPECT_EQ(RegEnumValueW(key(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  length = 11;
  BYTE data[2];
  DWORD size = sizeof data, type = 0;
  // The name just fits while the data does not. The call reports ERROR_MORE_DATA but still
  // delivers the name, the type and the needed size of 5.
  EXPECT_EQ(RegEnumValueW(key(), 0, name, &length, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(std::u16string(name, length), u"LongerName");
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));

  length = 32;
  // With no data buffer the size is only an output, so 0 going in is not a shortage.
  size = 0;
  EXPECT_EQ(RegEnumValueW(key(), 0, name, &length, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);

  // There is a single value, so index 1 is the first one past the end.
  length = 32;
  EXPECT_EQ(RegEnumValueW(key(), 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegEnumValueW(key(), 0, nullptr, &length, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegEnumValueW(key(), 0, name, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

}  // namespace
