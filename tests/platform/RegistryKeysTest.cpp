// Keys: creating, opening, enumerating and deleting, handles, and where the hives live.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Registry.h"
#include "support/TestSupport.h"

namespace {

using mav::test::PathExists;

class OpenedKey {
 public:
  OpenedKey() = default;
  ~OpenedKey() {
    if (m_key) RegCloseKey(m_key);
  }
  OpenedKey(const OpenedKey&) = delete;
  OpenedKey& operator=(const OpenedKey&) = delete;
  HKEY get() const { return m_key; }
  // Closes the key held so far, for the next one.
  PHKEY put() {
    if (m_key) RegCloseKey(m_key);
    m_key = nullptr;
    return &m_key;
  }

 private:
  HKEY m_key = nullptr;
};

LSTATUS Create(HKEY parent, const char16_t* path, OpenedKey& key, DWORD* disposition = nullptr,
               REGSAM access = KEY_ALL_ACCESS) {
  return RegCreateKeyExW(parent, path, 0, nullptr, 0, access, nullptr, key.put(), disposition);
}

LSTATUS Open(HKEY parent, const char16_t* path, OpenedKey& key, REGSAM access = KEY_ALL_ACCESS) {
  return RegOpenKeyExW(parent, path, 0, access, key.put());
}

bool Exists(HKEY parent, const char16_t* path) {
  OpenedKey key;
  return Open(parent, path, key, KEY_READ) == ERROR_SUCCESS;
}

LSTATUS SetDword(HKEY key, const char16_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

std::vector<std::u16string> Subkeys(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD length = 256;
    LSTATUS status = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(status, ERROR_SUCCESS);
    if (status != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

class RegistryKeys : public ::testing::Test {
 protected:
  std::string HiveFile(const std::string& name) const { return m_root / ("registry/" + name); }

  mav::test::TempFolder m_root;
  mav::test::ScopedEnv m_env{"MAV_ROOT", m_root.path().c_str()};
};

TEST_F(RegistryKeys, CreateMakesMissingKeysAndReportsWhatItDid) {
  OpenedKey first, again, otherCase;
  DWORD disposition = 0;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Corvex\\Deep", first, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software"));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Corvex"));

  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Corvex\\Deep", again, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\corvex\\DEEP", otherCase, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

  // All three handles reach the same key.
  ASSERT_EQ(SetDword(first.get(), u"Shared", 5), ERROR_SUCCESS);
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(otherCase.get(), u"shared", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 5u);

  // Enumeration gives the names as first created.
  OpenedKey software;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"software", software), ERROR_SUCCESS);
  EXPECT_EQ(Subkeys(software.get()), std::vector<std::u16string>{u"Corvex"});
}

TEST_F(RegistryKeys, OpenFindsOnlyWhatExists) {
  OpenedKey created, missing, self;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\App", created), ERROR_SUCCESS);

  HKEY untouched = reinterpret_cast<HKEY>(0x1234);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Other", 0, KEY_READ, &untouched), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(untouched, nullptr);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\App\\Below", missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

  // A null or empty subkey is the key itself, through a new handle.
  for (const char16_t* itself : {static_cast<const char16_t*>(nullptr), u""}) {
    OpenedKey same;
    ASSERT_EQ(Open(created.get(), itself, same), ERROR_SUCCESS);
    EXPECT_NE(same.get(), created.get());
    EXPECT_EQ(SetDword(same.get(), u"Through", 1), ERROR_SUCCESS);
  }
  EXPECT_EQ(RegQueryValueExW(created.get(), u"Through", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

TEST_F(RegistryKeys, SubkeyPathsAreChecked) {
  OpenedKey base;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Paths", base), ERROR_SUCCESS);
  struct Case {
    std::u16string path;
    LSTATUS create;
  };
  const std::vector<Case> cases = {
      {u"One\\", ERROR_SUCCESS},  // one trailing separator is allowed
      {u"\\Leading", ERROR_BAD_PATHNAME},
      {u"Double\\\\Separator", ERROR_BAD_PATHNAME},
      {u"Ends\\\\", ERROR_BAD_PATHNAME},
      {std::u16string(255, u'k'), ERROR_SUCCESS},
      {std::u16string(256, u'k'), ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(mav::test::U8(c.path));
    OpenedKey key;
    EXPECT_EQ(Create(base.get(), c.path.c_str(), key), c.create);
  }
  EXPECT_EQ(Subkeys(base.get()), (std::vector<std::u16string>{std::u16string(255, u'k'), u"One"}));
  EXPECT_TRUE(Exists(base.get(), u"One"));
}

TEST_F(RegistryKeys, EnumerationIsOrderedByFoldedNameAndKeepsCase) {
  OpenedKey parent;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Enum", parent), ERROR_SUCCESS);
  for (const char16_t* name : {u"beta", u"Alpha", u"_under", u"Gamma", u"alpha2"}) {
    OpenedKey child;
    ASSERT_EQ(Create(parent.get(), name, child), ERROR_SUCCESS);
  }
  EXPECT_EQ(Subkeys(parent.get()), (std::vector<std::u16string>{u"Alpha", u"alpha2", u"beta", u"Gamma", u"_under"}));

  char16_t name[8];
  DWORD length = 3;
  EXPECT_EQ(RegEnumKeyExW(parent.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(length, 5u);  // "Alpha" needs 5 units and a terminator
  length = 6;
  char16_t keyClass[4] = {u'x', u'x', 0, 0};
  DWORD classLength = 4;
  FILETIME written{};
  EXPECT_EQ(RegEnumKeyExW(parent.get(), 0, name, &length, nullptr, keyClass, &classLength, &written), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, length), u"Alpha");
  EXPECT_EQ(classLength, 0u);
  EXPECT_EQ(keyClass[0], 0);
  length = 8;
  EXPECT_EQ(RegEnumKeyExW(parent.get(), 5, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegEnumKeyExW(parent.get(), 0, nullptr, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryKeys, DeleteKeyRemovesOnlyAKeyWithoutSubkeys) {
  OpenedKey leaf;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Del\\Leaf", leaf), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(leaf.get(), u"Value", 1), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Del"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Del\\Leaf"));
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\DEL\\LEAF"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Del\\Leaf"));
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Del\\Leaf"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);

  // The values went with the key: a new key of that name starts empty.
  OpenedKey recreated;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Del\\Leaf", recreated), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(recreated.get(), u"Value", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);

  // An empty subkey deletes the handle's own key; a hive's top key is never deleted.
  EXPECT_EQ(RegDeleteKeyW(recreated.get(), u""), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Del\\Leaf"));
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);
  OpenedKey top;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, nullptr, top), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(top.get(), u""), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryKeys, DeleteTreeRemovesAWholeSubtree) {
  for (const char16_t* path : {u"Software\\Tree\\A\\A1\\A2", u"Software\\Tree\\A\\B", u"Software\\Tree\\Sibling"}) {
    OpenedKey key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, path, key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.get(), u"v", 1), ERROR_SUCCESS);
  }
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\tree\\a"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Tree\\A"));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Tree\\Sibling"));
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Tree\\A"), ERROR_FILE_NOT_FOUND);

  // Rebuilding the same path finds nothing of the old subtree.
  OpenedKey rebuilt;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Tree\\A\\A1\\A2", rebuilt), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(rebuilt.get(), u"v", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);

  // A null subkey empties the key and keeps it.
  OpenedKey tree;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Tree", tree), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(tree.get(), u"Own", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(tree.get(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Tree"));
  EXPECT_EQ(Subkeys(tree.get()), std::vector<std::u16string>{});
  EXPECT_EQ(RegQueryValueExW(tree.get(), u"Own", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software"));
}

TEST_F(RegistryKeys, AHandleToADeletedKeySaysSo) {
  OpenedKey doomed, child;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Doomed\\Key", doomed), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Doomed"), ERROR_SUCCESS);

  char16_t name[16];
  DWORD length = 16;
  EXPECT_EQ(RegQueryValueExW(doomed.get(), u"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(SetDword(doomed.get(), u"v", 1), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteValueW(doomed.get(), u"v"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumKeyExW(doomed.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumValueW(doomed.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(Create(doomed.get(), u"Child", child), ERROR_KEY_DELETED);
  EXPECT_EQ(Open(doomed.get(), nullptr, child), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyW(doomed.get(), u""), ERROR_KEY_DELETED);

  // A new key of the same name is another key: the old handle stays dead.
  OpenedKey reborn;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Doomed\\Key", reborn), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(doomed.get(), u"v", 1), ERROR_KEY_DELETED);
}

TEST_F(RegistryKeys, HandlesAreCheckedAndClosedOnce) {
  for (HKEY predefined : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT})
    EXPECT_EQ(RegCloseKey(predefined), ERROR_SUCCESS);

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\H", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);

  int notAKey = 0;
  std::vector<HKEY> bad = {nullptr, reinterpret_cast<HKEY>(&notAKey), reinterpret_cast<HKEY>(ULONG_PTR{0x80000003u})};
  for (HKEY handle : bad) {
    OpenedKey opened;
    char16_t name[8];
    DWORD length = 8;
    EXPECT_EQ(RegCloseKey(handle), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Open(handle, u"Software", opened), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Create(handle, u"Software", opened), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetDword(handle, u"v", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegEnumKeyExW(handle, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteTreeW(handle, nullptr), ERROR_INVALID_HANDLE);
  }
}

TEST_F(RegistryKeys, CreateRefusesWhatItCannotKeep) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\V", 0, nullptr, 0x1 /* volatile */, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_NOT_SUPPORTED);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\V", 0, nullptr, 0x100, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\V", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, nullptr,
                            nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\V"));
}

TEST_F(RegistryKeys, HivesAreFilesThatTheFirstWriteCreates) {
  // Reading a registry that was never written finds nothing and creates nothing.
  OpenedKey key;
  char16_t name[8];
  DWORD length = 8;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software", key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(Open(HKEY_CLASSES_ROOT, u"CLSID", key), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(PathExists(m_root / "registry"));

  ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"MachineOnly", 1), ERROR_SUCCESS);
  EXPECT_TRUE(PathExists(HiveFile("machine.db")));
  const std::string userHive = "user-" + std::to_string(getuid()) + ".db";
  EXPECT_FALSE(PathExists(HiveFile(userHive)));
  ASSERT_EQ(SetDword(HKEY_CURRENT_USER, u"UserOnly", 1), ERROR_SUCCESS);
  EXPECT_TRUE(PathExists(HiveFile(userHive)));

  // Two hives, each with its own keys and values.
  EXPECT_EQ(RegQueryValueExW(HKEY_CURRENT_USER, u"MachineOnly", nullptr, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, u"UserOnly", nullptr, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryKeys, AFailedFirstWriteLeavesAnEmptyHive) {
  EXPECT_EQ(RegDeleteValueW(HKEY_LOCAL_MACHINE, u"Nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, u"Nothing", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  char16_t name[8];
  DWORD length = 8;
  EXPECT_EQ(RegEnumValueW(HKEY_LOCAL_MACHINE, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Something", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, u"Something", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

TEST_F(RegistryKeys, EachMachineRootHasItsOwnRegistry) {
  OpenedKey inFirst;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\First", inFirst), ERROR_SUCCESS);
  {
    mav::test::TempFolder other;
    mav::test::ScopedEnv root("MAV_ROOT", other.path().c_str());
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\First"));
    OpenedKey inSecond;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Second", inSecond), ERROR_SUCCESS);
    EXPECT_TRUE(PathExists(other / "registry/machine.db"));
    // A handle keeps the hive it was opened in.
    EXPECT_EQ(SetDword(inFirst.get(), u"StillFirst", 1), ERROR_SUCCESS);
  }
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Second"));
  EXPECT_EQ(RegQueryValueExW(inFirst.get(), u"StillFirst", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

}  // namespace
