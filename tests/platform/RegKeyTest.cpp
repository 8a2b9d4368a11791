// CRegKey: it holds at most one open key, closes it on every way out, and its value helpers
// write and check the bytes the way the system's code expects.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "RegistryTestSupport.h"
#include "support/TestSupport.h"

namespace {

using mav::test::Exists;
using mav::test::SetDword;

// Whether handle is still open in this process (closing it would succeed).
bool IsOpen(HKEY handle) {
  // Asks for the size of the unnamed value, which leaves the key as it is. A missing value or a
  // refused access still proves that the handle is known; just the handle error means closed.
  DWORD size = 0;
  return RegQueryValueExW(handle, u"", nullptr, nullptr, nullptr, &size) != ERROR_INVALID_HANDLE;
}

// Gives each test a registry of its own in a fresh temporary folder, so keys made by one test are
// not there in the next.
class RegKey : public ::testing::Test {
 protected:
  mav::test::TempFolder m_root;
  // Must stand after m_root, whose path it reads while the members are built. In the reverse order
  // of destruction the setting also ends before the folder does.
  mav::test::ScopedEnv m_env{"MAV_ROOT", m_root.path().c_str()};
};

TEST_F(RegKey, CreatesOpensAndCloses) {
  CRegKey key;
  EXPECT_EQ(static_cast<HKEY>(key), nullptr);
  DWORD disposition = 0;
  // "Owner" does not exist yet, so the missing parents are made along with the last key.
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Owner\\Deep", KEY_READ | KEY_WRITE, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Owner\\Deep"));
  ASSERT_EQ(key.SetDWORDValue(u"Mark", 1), ERROR_SUCCESS);

  // Opening another key closes the one held before; the parent may be the key held.
  HKEY deep = key;
  // The old handle was copied out beforehand, because the conversion of key gives the new one from
  // here on.
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Owner"), ERROR_SUCCESS);
  EXPECT_FALSE(IsOpen(deep));
  // The parent is the handle that this very call replaces, so it has to stay open until the subkey
  // has been opened. Closing it first would make the parent invalid.
  ASSERT_EQ(key.Open(key, u"Deep"), ERROR_SUCCESS);
  DWORD mark = 0;
  EXPECT_EQ(key.QueryDWORDValue(u"Mark", mark), ERROR_SUCCESS);
  // Reading the mark back shows that this is the key created above and not a new or different one.
  EXPECT_EQ(mark, 1u);
  // The same rule holds for Create: the held key serves as parent before it is closed.
  ASSERT_EQ(key.Create(key, u"Child", KEY_READ, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));

  HKEY child = key;
  EXPECT_EQ(key.Close(), ERROR_SUCCESS);
  EXPECT_EQ(static_cast<HKEY>(key), nullptr);
  EXPECT_FALSE(IsOpen(child));
  EXPECT_EQ(key.Close(), ERROR_SUCCESS);  // nothing held: nothing to do
}

TEST_F(RegKey, AFailedOpenOrCreateLeavesItEmpty) {
  CRegKey key;
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(static_cast<HKEY>(key), nullptr);

  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Held"), ERROR_SUCCESS);
  HKEY held = key;
  // A failed Open does not fall back to the earlier key. The old one is closed all the same, so a
  // caller cannot go on working on the wrong key by mistake.
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(static_cast<HKEY>(key), nullptr);
  EXPECT_FALSE(IsOpen(held));

  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Held"), ERROR_SUCCESS);
  // A path that starts with a backslash is refused, and this failure also drops the key held
  // before.
  EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"\\Bad"), ERROR_BAD_PATHNAME);
  EXPECT_EQ(static_cast<HKEY>(key), nullptr);

  // An empty owner answers every call with a handle error, as a closed handle does.
  DWORD value = 0;
  EXPECT_EQ(key.SetDWORDValue(u"v", 1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(key.QueryDWORDValue(u"v", value), ERROR_INVALID_HANDLE);
  EXPECT_EQ(key.DeleteValue(u"v"), ERROR_INVALID_HANDLE);
  // The parent converts to null here, which is no open key either.
  EXPECT_EQ(key.Open(key, u"Sub"), ERROR_INVALID_HANDLE);
}

TEST_F(RegKey, ItsDefaultAccessReadsAndWrites) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Access"), ERROR_SUCCESS);
  EXPECT_EQ(key.SetDWORDValue(u"v", 1), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(key, u"w", 2), ERROR_SUCCESS);
  // The default access covers values but not deletion, so removing the tree is refused although
  // the key is open for writing.
  EXPECT_EQ(RegDeleteTreeW(key, nullptr), ERROR_ACCESS_DENIED);  // no DELETE right
  mav::test::ScopedEnv readOnly("MAV_REGISTRY_READONLY", "machine");
  // With the machine part set read-only, the default access fails because it includes writing;
  // asking for KEY_READ alone succeeds.
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Access"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Access", KEY_READ), ERROR_SUCCESS);
}

TEST_F(RegKey, MovesAttachesAndDetaches) {
  CRegKey first;
  ASSERT_EQ(first.Create(HKEY_LOCAL_MACHINE, u"Software\\First"), ERROR_SUCCESS);
  // The raw handle is kept to follow one key through its changes of owner.
  const HKEY firstHandle = first;

  CRegKey moved(std::move(first));
  EXPECT_EQ(static_cast<HKEY>(moved), firstHandle);
  // The source has to be emptied, or both objects would close the same handle.
  EXPECT_EQ(static_cast<HKEY>(first), nullptr);  // NOLINT: a moved-from owner is empty

  CRegKey second;
  ASSERT_EQ(second.Create(HKEY_LOCAL_MACHINE, u"Software\\Second"), ERROR_SUCCESS);
  const HKEY secondHandle = second;
  second = std::move(moved);  // closes what second held
  EXPECT_EQ(static_cast<HKEY>(second), firstHandle);
  EXPECT_EQ(static_cast<HKEY>(moved), nullptr);  // NOLINT
  // Checked next to firstHandle: the assignment closes the key that was replaced, not the one that
  // arrives.
  EXPECT_FALSE(IsOpen(secondHandle));
  EXPECT_TRUE(IsOpen(firstHandle));

  // Detach hands the key over open; Attach takes it back, closing what was held.
  HKEY detached = second.Detach();
  EXPECT_EQ(detached, firstHandle);
  // The owner is empty after Detach, so from here on the caller has to close the handle or attach
  // it again.
  EXPECT_EQ(static_cast<HKEY>(second), nullptr);
  EXPECT_TRUE(IsOpen(detached));
  HKEY other = nullptr;
  // A second, independent handle, so there is something for the next Attach to replace.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Second", 0, KEY_READ, &other), ERROR_SUCCESS);
  second.Attach(other);
  // The first Attach met an empty owner and had nothing to close; this one closes other and takes
  // over detached.
  second.Attach(detached);
  EXPECT_FALSE(IsOpen(other));
  {
    // Detach passes the handle straight to a new owner, which keeps it open to the end of the
    // block.
    CRegKey adopted(second.Detach());
    EXPECT_EQ(static_cast<HKEY>(adopted), detached);
  }
  EXPECT_FALSE(IsOpen(detached));  // the owner closed it when it went
}

TEST_F(RegKey, SetsValues) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Values"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(u"Plain", u"text"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(u"Expandable", u"%TEMP%", REG_EXPAND_SZ), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(u"Empty", u""), ERROR_SUCCESS);
  // Four different bytes make the stored order visible: the lowest, 0x78, comes first.
  ASSERT_EQ(key.SetDWORDValue(u"Number", 0x12345678), ERROR_SUCCESS);
  const BYTE raw[] = {1, 2, 3};
  ASSERT_EQ(key.SetValue(u"Raw", REG_BINARY, raw, sizeof raw), ERROR_SUCCESS);
  // The refused call must not leave an empty value behind; the query for "Null" below finds none.
  EXPECT_EQ(key.SetStringValue(u"Null", nullptr), ERROR_INVALID_PARAMETER);

  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> bytes;  // as stored: a string with its terminator
  };
  const std::vector<Case> cases = {
      {u"Plain", REG_SZ, {'t', 0, 'e', 0, 'x', 0, 't', 0, 0, 0}},
      {u"Expandable", REG_EXPAND_SZ, {'%', 0, 'T', 0, 'E', 0, 'M', 0, 'P', 0, '%', 0, 0, 0}},
      {u"Empty", REG_SZ, {0, 0}},
      {u"Number", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {u"Raw", REG_BINARY, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(mav::test::U8(c.name));
    BYTE data[32] = {};
    DWORD type = REG_NONE, size = sizeof data;
    // The size goes in as the room in bytes and comes out as the bytes stored. "text" takes 10:
    // four units of two bytes and a two-byte terminator.
    ASSERT_EQ(key.QueryValue(c.name, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(std::vector<BYTE>(data, data + size), c.bytes);
  }
  EXPECT_EQ(key.QueryValue(u"Null", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);

  // Value names ignore case, so "plain" removes "Plain", and a second deletion finds nothing.
  EXPECT_EQ(key.DeleteValue(u"plain"), ERROR_SUCCESS);
  EXPECT_EQ(key.QueryValue(u"Plain", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.DeleteValue(u"Plain"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegKey, QueriesOnlyWellFormedStringsAndNumbers) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Typed"), ERROR_SUCCESS);
  // 8 bytes: three letters and the terminator at two bytes each. The malformed values below are
  // cut from it.
  const char16_t text[] = u"abc";
  const DWORD number = 42;
  const uint64_t wide = 42;
  ASSERT_EQ(key.SetValue(u"Terminated", REG_SZ, text, sizeof text), ERROR_SUCCESS);
  ASSERT_EQ(key.SetValue(u"Expandable", REG_EXPAND_SZ, text, sizeof text), ERROR_SUCCESS);
  // 6 bytes hold whole units but no terminator. The next value has 7 bytes, which is not a whole
  // number of units. SetValue stores both as given; it is the string query that rejects them.
  ASSERT_EQ(key.SetValue(u"Unterminated", REG_SZ, text, sizeof text - 2), ERROR_SUCCESS);
  ASSERT_EQ(key.SetValue(u"OddLength", REG_SZ, text, sizeof text - 1), ERROR_SUCCESS);
  // A string without any bytes is accepted as an empty one, unlike a string that lacks its
  // terminator.
  ASSERT_EQ(key.SetValue(u"NoBytes", REG_SZ, nullptr, 0), ERROR_SUCCESS);
  ASSERT_EQ(key.SetValue(u"Number", REG_DWORD, &number, sizeof number), ERROR_SUCCESS);
  // The type is right but the size is not. The two values after it are the other way to fail: a
  // type that is not REG_DWORD, once with 8 bytes and once with the right 4.
  ASSERT_EQ(key.SetValue(u"ShortNumber", REG_DWORD, &number, 3), ERROR_SUCCESS);
  ASSERT_EQ(key.SetValue(u"WideNumber", REG_QWORD, &wide, sizeof wide), ERROR_SUCCESS);
  ASSERT_EQ(key.SetValue(u"BinaryNumber", REG_BINARY, &number, sizeof number), ERROR_SUCCESS);

  struct Case {
    const char16_t* name;
    LSTATUS asString;
    DWORD chars;  // out of a buffer of 8 units
    std::u16string text;
    LSTATUS asNumber;
  };
  const std::vector<Case> cases = {
      {u"Terminated", ERROR_SUCCESS, 4, u"abc", ERROR_INVALID_DATA},
      {u"Expandable", ERROR_SUCCESS, 4, u"abc", ERROR_INVALID_DATA},
      {u"Unterminated", ERROR_INVALID_DATA, 0, u"", ERROR_INVALID_DATA},
      {u"OddLength", ERROR_INVALID_DATA, 0, u"", ERROR_INVALID_DATA},
      {u"NoBytes", ERROR_SUCCESS, 0, u"", ERROR_INVALID_DATA},
      {u"Number", ERROR_INVALID_DATA, 0, u"", ERROR_SUCCESS},
      {u"ShortNumber", ERROR_INVALID_DATA, 0, u"", ERROR_INVALID_DATA},
      {u"WideNumber", ERROR_INVALID_DATA, 0, u"", ERROR_INVALID_DATA},
      {u"BinaryNumber", ERROR_INVALID_DATA, 0, u"", ERROR_INVALID_DATA},
      {u"Missing", ERROR_FILE_NOT_FOUND, 0, u"", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(mav::test::U8(c.name));
    // Filled with letters, so an empty result must have been terminated by the query: for
    // "NoBytes" the text is empty although nothing was stored.
    char16_t buffer[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
    DWORD chars = 8;
    EXPECT_EQ(key.QueryStringValue(c.name, buffer, &chars), c.asString);
    // The count includes the terminator, so "abc" gives 4. After a failure it is 0 and not the 8
    // passed in.
    EXPECT_EQ(chars, c.chars);
    if (c.asString == ERROR_SUCCESS) {
      EXPECT_EQ(std::u16string(buffer), c.text);
    }
    DWORD value = 7;
    EXPECT_EQ(key.QueryDWORDValue(c.name, value), c.asNumber);
    EXPECT_EQ(value, c.asNumber == ERROR_SUCCESS ? number : 7u);  // untouched on failure
  }

  // A buffer too small: ERROR_MORE_DATA and no length; without a buffer, the length needed.
  char16_t small[3];
  // "abc" needs 4 units with its terminator, one more than there is room for.
  DWORD chars = 3;
  EXPECT_EQ(key.QueryStringValue(u"Terminated", small, &chars), ERROR_MORE_DATA);
  EXPECT_EQ(chars, 0u);
  chars = 0;
  // Asking for the length is a success in its own right, so a caller can allocate the 4 units and
  // query again.
  EXPECT_EQ(key.QueryStringValue(u"Terminated", nullptr, &chars), ERROR_SUCCESS);
  EXPECT_EQ(chars, 4u);
  // Without a count the size of the buffer is unknown, so the call is refused.
  EXPECT_EQ(key.QueryStringValue(u"Terminated", small, nullptr), ERROR_INVALID_PARAMETER);
}

}  // namespace
