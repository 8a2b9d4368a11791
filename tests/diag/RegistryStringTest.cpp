#include <gtest/gtest.h>

#include <string>

#include "platform/RegKey.h"
#include "productpaths/RegistryString.h"
#include "support/TestSupport.h"

using mav::test::U8;

namespace {

const char16_t kKey[] = u"SOFTWARE\\Corvex\\StringRules";

void SetRaw(const char16_t* name, DWORD type, const void* data, DWORD size) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kKey, KEY_WRITE), ERROR_SUCCESS);
  ASSERT_EQ(key.SetValue(name, type, data, size), ERROR_SUCCESS);
}

TEST(ReadRegistryString, AcceptsOnlyTerminatedStringsThatFit) {
  const char16_t plain[] = u"C:\\cfg";
  const char16_t expandable[] = u"%TEMP%\\cfg";
  const char16_t embedded[] = u"ab\0cd";
  const std::u16string fits(259, u'f');
  const std::u16string tooLong(260, u't');
  DWORD number = 5;
  SetRaw(u"Plain", REG_SZ, plain, sizeof plain);
  SetRaw(u"Expandable", REG_EXPAND_SZ, expandable, sizeof expandable);
  SetRaw(u"Embedded", REG_SZ, embedded, sizeof embedded);
  SetRaw(u"Fits", REG_SZ, fits.c_str(), static_cast<DWORD>((fits.size() + 1) * 2));
  SetRaw(u"TooLong", REG_SZ, tooLong.c_str(), static_cast<DWORD>((tooLong.size() + 1) * 2));
  SetRaw(u"Unterminated", REG_SZ, plain, sizeof plain - 2);
  SetRaw(u"OddLength", REG_SZ, plain, sizeof plain - 1);
  SetRaw(u"Number", REG_DWORD, &number, sizeof number);
  SetRaw(u"Binary", REG_BINARY, plain, sizeof plain);
  SetRaw(u"Empty", REG_SZ, u"", 2);

  struct Case {
    const char16_t* name;
    bool present;
    std::string text;
  };
  const Case cases[] = {
      {u"Plain", true, "C:\\cfg"},
      {u"plain", true, "C:\\cfg"},  // names compare without case
      {u"Expandable", true, "%TEMP%\\cfg"},
      {u"Embedded", true, "ab"},
      {u"Fits", true, std::string(259, 'f')},
      {u"TooLong", false, ""},
      {u"Unterminated", false, ""},
      {u"OddLength", false, ""},
      {u"Number", false, ""},
      {u"Binary", false, ""},
      {u"Empty", true, ""},
      {u"Missing", false, ""},
  };
  for (const Case& c : cases) {
    WCHAR buffer[260];
    EXPECT_EQ(mav::storage::ReadRegistryString(HKEY_LOCAL_MACHINE, kKey, c.name, buffer, 260), c.present) << U8(c.name);
    EXPECT_EQ(U8(buffer), c.text) << U8(c.name);
  }
  WCHAR buffer[260];
  EXPECT_FALSE(mav::storage::ReadRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nowhere", u"Plain", buffer, 260));
}

TEST(ReadRegistryString, ReadsAHiveThatMayNotBeWritten) {
  const char16_t plain[] = u"C:\\cfg";
  SetRaw(u"Plain", REG_SZ, plain, sizeof plain);
  mav::test::ScopedEnv readOnly("MAV_REGISTRY_READONLY", "machine");
  WCHAR buffer[260];
  EXPECT_TRUE(mav::storage::ReadRegistryString(HKEY_LOCAL_MACHINE, kKey, u"Plain", buffer, 260));
  EXPECT_EQ(U8(buffer), "C:\\cfg");
}

}  // namespace
