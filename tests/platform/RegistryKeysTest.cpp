// Keys: creating, opening, enumerating and deleting, handles, and where the hives live.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "RegistryTestSupport.h"
#include "support/TestSupport.h"

namespace {

using mav::test::Exists;
using mav::test::PathExists;
using mav::test::SetDword;
using mav::test::Subkeys;

// Checks how registry keys are created, opened, listed and deleted, which handles the Reg* calls
// accept, and which hive files appear on disk. The fixture points MAV_ROOT at a temporary folder
// of its own, so a test starts with no hive at all and has to create the keys it needs. Calls go
// through CRegKey or straight to the Reg* functions, and the results are then looked up from
// outside with Exists, Subkeys or PathExists. Many checks build on the calls above them in the
// same test, so their order matters.
class RegistryKeys : public ::testing::Test {
 protected:
  std::string HiveFile(const std::string& name) const { return m_root / ("registry/" + name); }

  // Must stay declared before m_env: members are initialised in declaration order, and m_env takes
  // its value from m_root.path(). Destruction runs the other way, so the variable is let go before
  // the folder.
  mav::test::TempFolder m_root;
  mav::test::ScopedEnv m_env{"MAV_ROOT", m_root.path().c_str()};
};

TEST_F(RegistryKeys, CreateMakesMissingKeysAndReportsWhatItDid) {
  CRegKey first, again, otherCase;
  DWORD disposition = 0;
  // One call makes all three levels, Software included, since the hive starts empty. The
  // disposition speaks for the last key of the path.
  ASSERT_EQ(first.Create(HKEY_LOCAL_MACHINE, u"Software\\Corvex\\Deep", KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software"));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Corvex"));

  ASSERT_EQ(again.Create(HKEY_LOCAL_MACHINE, u"Software\\Corvex\\Deep", KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  // Only the case differs from the stored path, so this must open the existing key and not make a
  // second one beside it.
  ASSERT_EQ(otherCase.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\corvex\\DEEP", KEY_ALL_ACCESS, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

  // All three handles reach the same key.
  ASSERT_EQ(first.SetDWORDValue(u"Shared", 5), ERROR_SUCCESS);
  // size goes in as the capacity of the buffer and comes back as the size of the data, so it has
  // to be set before the query.
  DWORD value = 0, size = sizeof value;
  // The value was set as "Shared" through another handle; value names, like key names, are matched
  // without regard to case.
  EXPECT_EQ(RegQueryValueExW(otherCase, u"shared", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 5u);

  // Enumeration gives the names as first created.
  CRegKey software;
  ASSERT_EQ(software.Open(HKEY_LOCAL_MACHINE, u"software", KEY_ALL_ACCESS), ERROR_SUCCESS);
  // The later Create spelled it "corvex", yet the name stays "Corvex": opening an existing key
  // does not rename it.
  EXPECT_EQ(Subkeys(software), std::vector<std::u16string>{u"Corvex"});
}

TEST_F(RegistryKeys, OpenFindsOnlyWhatExists) {
  CRegKey created, missing, self;
  ASSERT_EQ(created.Create(HKEY_CURRENT_USER, u"Software\\App", KEY_ALL_ACCESS), ERROR_SUCCESS);

  // A recognisable non-null start value shows that a failed open writes null to the result rather
  // than leaving it alone.
  HKEY untouched = reinterpret_cast<HKEY>(0x1234);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Other", 0, KEY_READ, &untouched), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(untouched, nullptr);
  EXPECT_EQ(missing.Open(HKEY_CURRENT_USER, u"Software\\App\\Below", KEY_ALL_ACCESS), ERROR_FILE_NOT_FOUND);
  // Software does exist here, so the missing result pointer is the only reason for the refusal.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

  // A null or empty subkey is the key itself, through a new handle.
  for (const char16_t* itself : {static_cast<const char16_t*>(nullptr), u""}) {
    CRegKey same;
    ASSERT_EQ(same.Open(created, itself, KEY_ALL_ACCESS), ERROR_SUCCESS);
    // Compares the two raw handles: the same key is reached, but each open gives a handle of its
    // own.
    EXPECT_NE(same, created);
    EXPECT_EQ(same.SetDWORDValue(u"Through", 1), ERROR_SUCCESS);
  }
  // With every output null the query only tells whether the value is there. It is read through
  // created, although it was written through the other handles.
  EXPECT_EQ(RegQueryValueExW(created, u"Through", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

TEST_F(RegistryKeys, SubkeyPathsAreChecked) {
  CRegKey base;
  ASSERT_EQ(base.Create(HKEY_LOCAL_MACHINE, u"Software\\Paths", KEY_ALL_ACCESS), ERROR_SUCCESS);
  struct Case {
    std::u16string path;
    LSTATUS create;
  };
  // In these literals each pair of backslashes is one separator, so "Ends\\\\" ends in two. One
  // trailing separator is dropped, but a second leaves an empty name, which is a bad path. A
  // single name may have 255 units; 256 gives a different error because the path is well formed
  // and only the name is too long.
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
    CRegKey key;
    EXPECT_EQ(key.Create(base, c.path.c_str(), KEY_ALL_ACCESS), c.create);
  }
  // Only the two accepted paths left a key. "Double" is absent too, so a path is checked whole
  // before its first part is created. The run of k comes first because K sorts before O, and "One"
  // is stored without its separator.
  EXPECT_EQ(Subkeys(base), (std::vector<std::u16string>{std::u16string(255, u'k'), u"One"}));
  EXPECT_TRUE(Exists(base, u"One"));
}

TEST_F(RegistryKeys, EnumerationIsOrderedByFoldedNameAndKeepsCase) {
  CRegKey parent;
  ASSERT_EQ(parent.Create(HKEY_LOCAL_MACHINE, u"Software\\Enum", KEY_ALL_ACCESS), ERROR_SUCCESS);
  // Created out of order and in mixed case, so neither creation order nor plain code unit order
  // can give the expected list.
  for (const char16_t* name : {u"beta", u"Alpha", u"_under", u"Gamma", u"alpha2"}) {
    CRegKey child;
    ASSERT_EQ(child.Create(parent, name, KEY_ALL_ACCESS), ERROR_SUCCESS);
  }
  // The place of "_under" shows that folding goes to upper case: the underscore (0x5F) sorts after
  // Z (0x5A) but before a (0x61), so folding to lower case would put it first.
  EXPECT_EQ(Subkeys(parent), (std::vector<std::u16string>{u"Alpha", u"alpha2", u"beta", u"Gamma", u"_under"}));

  char16_t name[8];
  // On input the length counts the room for the terminator as well; on output it does not.
  DWORD length = 3;
  EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(length, 5u);  // "Alpha" needs 5 units and a terminator
  // The smallest length that works: 5 units of "Alpha" and the terminator. It comes back as 5,
  // which the string below relies on.
  length = 6;
  // Filled with x so that the terminator written for an empty class can be seen.
  char16_t keyClass[4] = {u'x', u'x', 0, 0};
  DWORD classLength = 4;
  FILETIME written{};
  EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &length, nullptr, keyClass, &classLength, &written), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, length), u"Alpha");
  EXPECT_EQ(classLength, 0u);
  EXPECT_EQ(keyClass[0], 0);
  // The last call left 5 here, so the capacity of the buffer is set again.
  length = 8;
  // Five children have the indexes 0 to 4, so 5 is the first one past the end.
  EXPECT_EQ(RegEnumKeyExW(parent, 5, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegEnumKeyExW(parent, 0, nullptr, &length, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryKeys, DeleteKeyRemovesOnlyAKeyWithoutSubkeys) {
  CRegKey leaf;
  ASSERT_EQ(leaf.Create(HKEY_LOCAL_MACHINE, u"Software\\Del\\Leaf", KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_EQ(leaf.SetDWORDValue(u"Value", 1), ERROR_SUCCESS);

  // Del still holds Leaf. The refusal must leave both in place, unlike RegDeleteTreeW, which takes
  // the subkeys along.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Del"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Del\\Leaf"));
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\DEL\\LEAF"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Del\\Leaf"));
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Del\\Leaf"), ERROR_FILE_NOT_FOUND);
  // Null is an error here, although for opening a key it means the key itself.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);

  // The values went with the key: a new key of that name starts empty.
  CRegKey recreated;
  ASSERT_EQ(recreated.Create(HKEY_LOCAL_MACHINE, u"Software\\Del\\Leaf", KEY_ALL_ACCESS), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(recreated, u"Value", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);

  // An empty subkey deletes the handle's own key; a hive's top key is never deleted.
  EXPECT_EQ(RegDeleteKeyW(recreated, u""), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Del\\Leaf"));
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);
  CRegKey top;
  ASSERT_EQ(top.Open(HKEY_LOCAL_MACHINE, nullptr, KEY_ALL_ACCESS), ERROR_SUCCESS);
  // Deleting a tree does not mind subkeys, so the refusal can only come from this being the top
  // key. The handle is an opened one, which shows that the rule follows the key and not the
  // predefined handle value.
  EXPECT_EQ(RegDeleteTreeW(top, u""), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryKeys, DeleteTreeRemovesAWholeSubtree) {
  // A has two branches below it and Sibling stands beside it, so the test can tell a whole subtree
  // removed from too much removed.
  for (const char16_t* path : {u"Software\\Tree\\A\\A1\\A2", u"Software\\Tree\\A\\B", u"Software\\Tree\\Sibling"}) {
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORDValue(u"v", 1), ERROR_SUCCESS);
  }
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\tree\\a"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Tree\\A"));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Tree\\Sibling"));
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Tree\\A"), ERROR_FILE_NOT_FOUND);

  // Rebuilding the same path finds nothing of the old subtree.
  CRegKey rebuilt;
  // Create makes A, A1 and A2 anew. Had the delete left the values of A2 behind, "v" would turn up
  // again here.
  ASSERT_EQ(rebuilt.Create(HKEY_LOCAL_MACHINE, u"Software\\Tree\\A\\A1\\A2", KEY_ALL_ACCESS), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(rebuilt, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);

  // A null subkey empties the key and keeps it.
  CRegKey tree;
  ASSERT_EQ(tree.Open(HKEY_LOCAL_MACHINE, u"Software\\Tree", KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_EQ(tree.SetDWORDValue(u"Own", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(tree, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Tree"));
  // Both Sibling and the rebuilt A were below the key before the call.
  EXPECT_EQ(Subkeys(tree), std::vector<std::u16string>{});
  EXPECT_EQ(RegQueryValueExW(tree, u"Own", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software"));
}

TEST_F(RegistryKeys, AHandleToADeletedKeySaysSo) {
  CRegKey doomed, child;
  ASSERT_EQ(doomed.Create(HKEY_LOCAL_MACHINE, u"Software\\Doomed\\Key", KEY_ALL_ACCESS), ERROR_SUCCESS);
  // The delete names the parent while doomed is still open on the key below it, so the handle
  // loses its key without being named itself.
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Doomed"), ERROR_SUCCESS);

  char16_t name[16];
  DWORD length = 16;
  // The handle itself is still valid, so the answer is neither ERROR_INVALID_HANDLE nor the
  // ERROR_FILE_NOT_FOUND of a missing value.
  EXPECT_EQ(RegQueryValueExW(doomed, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(doomed.SetDWORDValue(u"v", 1), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteValueW(doomed, u"v"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumKeyExW(doomed, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumValueW(doomed, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(child.Create(doomed, u"Child", KEY_ALL_ACCESS), ERROR_KEY_DELETED);
  // On a live key a null subkey gives another handle to it; a deleted key cannot be revived that
  // way.
  EXPECT_EQ(child.Open(doomed, nullptr, KEY_ALL_ACCESS), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyW(doomed, u""), ERROR_KEY_DELETED);

  // A new key of the same name is another key: the old handle stays dead.
  CRegKey reborn;
  ASSERT_EQ(reborn.Create(HKEY_LOCAL_MACHINE, u"Software\\Doomed\\Key", KEY_ALL_ACCESS), ERROR_SUCCESS);
  // A handle that merely remembered its path would write into the new key here.
  EXPECT_EQ(doomed.SetDWORDValue(u"v", 1), ERROR_KEY_DELETED);
}

TEST_F(RegistryKeys, HandlesAreCheckedAndClosedOnce) {
  // Closing a predefined handle succeeds but has no effect: HKEY_LOCAL_MACHINE is used again right
  // below.
  for (HKEY predefined : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT})
    EXPECT_EQ(RegCloseKey(predefined), ERROR_SUCCESS);

  // A raw handle, so that the test itself decides when it is closed and can do so twice.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\H", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // RegCloseKey gets the handle by value, so key still holds the old one, which must now be
  // recognised as closed.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);

  int notAKey = 0;
  // A null, the address of an ordinary int and a bare number. The int's address points to readable
  // memory, so testing for null would not be enough to turn it away.
  std::vector<HKEY> bad = {nullptr, reinterpret_cast<HKEY>(&notAKey), reinterpret_cast<HKEY>(ULONG_PTR{0x80000003u})};
  for (HKEY handle : bad) {
    CRegKey opened;
    char16_t name[8];
    DWORD length = 8;
    EXPECT_EQ(RegCloseKey(handle), ERROR_INVALID_HANDLE);
    EXPECT_EQ(opened.Open(handle, u"Software", KEY_ALL_ACCESS), ERROR_INVALID_HANDLE);
    EXPECT_EQ(opened.Create(handle, u"Software", KEY_ALL_ACCESS), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetDword(handle, u"v", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegEnumKeyExW(handle, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    // A null subkey means the handle's own key, but the handle is checked first.
    EXPECT_EQ(RegDeleteTreeW(handle, nullptr), ERROR_INVALID_HANDLE);
  }
}

TEST_F(RegistryKeys, CreateRefusesWhatItCannotKeep) {
  HKEY key = nullptr;
  // A volatile key is meant to vanish at a restart. It is refused outright instead of being stored
  // as a lasting one.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\V", 0, nullptr, 0x1 /* volatile */, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_NOT_SUPPORTED);
  // This option value is reported as a wrong parameter, not as an unsupported feature.
  EXPECT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\V", 0, nullptr, 0x100, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_INVALID_PARAMETER);
  EXPECT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\V", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, nullptr, nullptr),
      ERROR_INVALID_PARAMETER);
  // None of the three refusals may leave the key behind, not even the last, whose options were
  // valid.
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\V"));
}

TEST_F(RegistryKeys, HivesAreFilesThatTheFirstWriteCreates) {
  // Reading a registry that was never written finds nothing and creates nothing.
  CRegKey key;
  char16_t name[8];
  DWORD length = 8;
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software", KEY_ALL_ACCESS), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  // A top key counts as present but empty even without a hive file, so the enumeration ends at
  // once instead of failing.
  EXPECT_EQ(RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(key.Open(HKEY_CLASSES_ROOT, u"CLSID", KEY_ALL_ACCESS), ERROR_FILE_NOT_FOUND);
  // Looks for the folder and not just the hive files: reads must not even create the directory.
  EXPECT_FALSE(PathExists(m_root / "registry"));

  // Writes to the top key itself; no subkey has to be created for the hive file to appear.
  ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"MachineOnly", 1), ERROR_SUCCESS);
  EXPECT_TRUE(PathExists(HiveFile("machine.db")));
  // The user hive has the user id in its name, so users who share one root get separate files.
  const std::string userHive = "user-" + std::to_string(getuid()) + ".db";
  // Writing to the machine hive must not bring the user hive into being.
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
  // Deleting is a write, here the first one on a hive that does not exist yet, and it finds
  // nothing to delete. The calls below check that whatever it leaves behind reads as empty and
  // still takes a value.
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
  CRegKey inFirst;
  ASSERT_EQ(inFirst.Create(HKEY_LOCAL_MACHINE, u"Software\\First", KEY_ALL_ACCESS), ERROR_SUCCESS);
  {
    mav::test::TempFolder other;
    // MAV_ROOT is looked at again when a predefined handle is used, not once per process, so the
    // change takes effect at the next call. Declared after other so that the old root is back
    // before that folder goes.
    mav::test::ScopedEnv root("MAV_ROOT", other.path().c_str());
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\First"));
    CRegKey inSecond;
    ASSERT_EQ(inSecond.Create(HKEY_LOCAL_MACHINE, u"Software\\Second", KEY_ALL_ACCESS), ERROR_SUCCESS);
    EXPECT_TRUE(PathExists(other / "registry/machine.db"));
    // A handle keeps the hive it was opened in.
    EXPECT_EQ(inFirst.SetDWORDValue(u"StillFirst", 1), ERROR_SUCCESS);
  }
  // The first root is in force again, and nothing written under the other one shows up in it.
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Second"));
  EXPECT_EQ(RegQueryValueExW(inFirst, u"StillFirst", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

}  // namespace
