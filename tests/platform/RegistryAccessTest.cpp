// Access: what a handle's rights allow, and hives that may not be written, by the setting
// MAV_REGISTRY_READONLY or by the file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "RegistryTestSupport.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

namespace {

using mav::test::SetDword;

// Only the status matters to the callers, so the value read is dropped. The buffer fits a DWORD,
// the type the tests store.
LSTATUS Query(HKEY key, const char16_t* name) {
  DWORD value = 0, size = sizeof value;
  return RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
}

// Asks for the first subkey only: enough to tell a refusal from success, or from
// ERROR_NO_MORE_ITEMS when there is none.
LSTATUS EnumKey(HKEY key) {
  char16_t name[64];
  DWORD length = 64;
  return RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS EnumValue(HKEY key) {
  char16_t name[64];
  DWORD length = 64;
  return RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
}

// The new handle closes on return, leaving just the status. The default access includes writing,
// so a test that wants to open an existing key without write rights must pass KEY_READ.
LSTATUS CreateChild(HKEY key, const char16_t* name, REGSAM access = KEY_ALL_ACCESS) {
  CRegKey child;
  return child.Create(key, name, access);
}

// Each test gets registry hives of its own under a temporary root, so nothing it writes reaches
// another test or the real settings.
class RegistryAccess : public ::testing::Test {
 protected:
  // A key in each hive with a value and a subkey, made while both hives may be written.
  void SetUp() override {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      CRegKey key;
      ASSERT_EQ(key.Create(root, u"Software\\Rights\\Child", KEY_ALL_ACCESS), ERROR_SUCCESS);
      ASSERT_EQ(SetDword(root, u"Top", 1), ERROR_SUCCESS);
      ASSERT_EQ(key.Open(root, u"Software\\Rights", KEY_ALL_ACCESS), ERROR_SUCCESS);
      ASSERT_EQ(key.SetDWORDValue(u"Value", 1), ERROR_SUCCESS);
    }
  }

  // Must be declared before m_env, whose initializer takes its path; members are initialized in
  // the order of declaration.
  mav::test::TempFolder m_root;
  mav::test::ScopedEnv m_env{"MAV_ROOT", m_root.path().c_str()};
};

TEST_F(RegistryAccess, AHandleDoesOnlyWhatItWasOpenedFor) {
  struct Case {
    const char* label;
    REGSAM access;
    // What the access allows: query covers reading and enumerating values, set covers writing and
    // deleting them, create covers making new subkeys.
    bool query, enumKeys, set, create;
  };
  const std::vector<Case> cases = {
      {"KEY_READ", KEY_READ, true, true, false, false},
      {"KEY_WRITE", KEY_WRITE, false, false, true, true},
      {"KEY_QUERY_VALUE", KEY_QUERY_VALUE, true, false, false, false},
      {"KEY_ENUMERATE_SUB_KEYS", KEY_ENUMERATE_SUB_KEYS, false, true, false, false},
      {"KEY_SET_VALUE", KEY_SET_VALUE, false, false, true, false},
      {"KEY_CREATE_SUB_KEY", KEY_CREATE_SUB_KEY, false, false, false, true},
      {"KEY_ALL_ACCESS", KEY_ALL_ACCESS, true, true, true, true},
      {"GENERIC_READ", 0x80000000u, true, true, false, false},
      {"MAXIMUM_ALLOWED", MAXIMUM_ALLOWED, true, true, true, true},
  };
  // An allowed call gives its own usual result, which need not be ERROR_SUCCESS; a refused one
  // always gives ERROR_ACCESS_DENIED.
  auto expected = [](bool allowed, LSTATUS success) { return allowed ? success : ERROR_ACCESS_DENIED; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Rights", c.access), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, u"Value"), expected(c.query, ERROR_SUCCESS));
    EXPECT_EQ(EnumValue(key), expected(c.query, ERROR_SUCCESS));
    EXPECT_EQ(EnumKey(key), expected(c.enumKeys, ERROR_SUCCESS));
    EXPECT_EQ(key.SetDWORDValue(u"Value", 2), expected(c.set, ERROR_SUCCESS));
    // The value does not exist, so a handle with the right gets ERROR_FILE_NOT_FOUND. One without
    // it is refused instead, which shows that the right is checked before the name is reported
    // missing.
    EXPECT_EQ(key.DeleteValue(u"Missing"), expected(c.set, ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(CreateChild(key, u"New"), expected(c.create, ERROR_SUCCESS));
    // Goes through the predefined key, as the handle under test may lack the rights. The result is
    // ignored because in half of the ways through there is nothing to delete; what counts is that
    // the next case finds no such key.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Rights\\New");
    // Opening a subkey that is there creates nothing, so it needs no right to create.
    EXPECT_EQ(CreateChild(key, u"Child", KEY_READ), ERROR_SUCCESS);
  }
}

TEST_F(RegistryAccess, TheSettingMakesNamedHivesReadOnly) {
  struct Case {
    const char* setting;
    bool machineReadOnly, userReadOnly;
  };
  // Names are separated by commas, with case and surrounding spaces ignored. They must match
  // whole: "machines" selects no hive, and neither does an empty setting.
  const std::vector<Case> cases = {
      {"machine", true, false},         {"user", false, true},      {"all", true, true},
      {" Machine , USER ", true, true}, {"machines", false, false}, {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("MAV_REGISTRY_READONLY=\"") + c.setting + "\"");
    mav::test::ScopedEnv readOnly("MAV_REGISTRY_READONLY", c.setting);
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      bool denied = root == HKEY_LOCAL_MACHINE ? c.machineReadOnly : c.userReadOnly;
      SCOPED_TRACE(root == HKEY_LOCAL_MACHINE ? "machine hive" : "user hive");
      // The result expected of a call that writes: a refusal in a read-only hive, otherwise the
      // code given.
      auto write = [denied](LSTATUS success) { return denied ? ERROR_ACCESS_DENIED : success; };

      CRegKey reading, writing, all, most;
      ASSERT_EQ(reading.Open(root, u"Software\\Rights", KEY_READ), ERROR_SUCCESS);
      EXPECT_EQ(Query(reading, u"Value"), ERROR_SUCCESS);
      EXPECT_EQ(EnumKey(reading), ERROR_SUCCESS);
      EXPECT_EQ(writing.Open(root, u"Software\\Rights", KEY_WRITE), write(ERROR_SUCCESS));
      EXPECT_EQ(all.Open(root, u"Software\\Rights", KEY_ALL_ACCESS), write(ERROR_SUCCESS));
      // DELETE alone makes this a request to write, although the other right only reads.
      EXPECT_EQ(all.Open(root, u"Software\\Rights", KEY_QUERY_VALUE | DELETE), write(ERROR_SUCCESS));

      // The most allowed is reading only.
      ASSERT_EQ(most.Open(root, u"Software\\Rights", MAXIMUM_ALLOWED), ERROR_SUCCESS);
      EXPECT_EQ(Query(most, u"Value"), ERROR_SUCCESS);
      // Where writing is allowed this leaves 3 in the value, which needs no putting back: the
      // other checks look at the status of reading it, not at the number.
      EXPECT_EQ(most.SetDWORDValue(u"Value", 3), write(ERROR_SUCCESS));

      // Creating: an existing key opens for reading; a new key cannot be made.
      EXPECT_EQ(CreateChild(root, u"Software\\Rights\\Child", KEY_READ), ERROR_SUCCESS);
      // The key exists, so it is the write access asked for that is refused here, not its
      // creation.
      EXPECT_EQ(CreateChild(root, u"Software\\Rights\\Child", KEY_READ | KEY_WRITE), write(ERROR_SUCCESS));
      // The reverse: only reading is asked for, but the key would have to be made first.
      EXPECT_EQ(CreateChild(root, u"Software\\Rights\\Fresh", KEY_READ), write(ERROR_SUCCESS));

      // The predefined keys have every right, but their hive still refuses writes.
      EXPECT_EQ(SetDword(root, u"Top", 2), write(ERROR_SUCCESS));
      EXPECT_EQ(RegDeleteKeyW(root, u"Software\\Rights\\Child"), write(ERROR_SUCCESS));
      // The delete above took the key away, so it is made again to give RegDeleteTreeW something
      // to remove. In a read-only hive it was never deleted.
      if (!denied) {
        ASSERT_EQ(CreateChild(root, u"Software\\Rights\\Child"), ERROR_SUCCESS);
      }
      EXPECT_EQ(RegDeleteTreeW(root, u"Software\\Rights\\Child"), write(ERROR_SUCCESS));
      EXPECT_EQ(RegDeleteValueW(root, u"Top"), write(ERROR_SUCCESS));
      // Confirms that the refused delete left the value in place and the allowed one removed it.
      EXPECT_EQ(Query(root, u"Top"), denied ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
      // Put back what the writes took away.
      if (!denied) {
        // The next case relies on the state SetUp made: Child and Top present, and Fresh absent so
        // that creating it is a real creation.
        ASSERT_EQ(RegDeleteKeyW(root, u"Software\\Rights\\Fresh"), ERROR_SUCCESS);
        ASSERT_EQ(CreateChild(root, u"Software\\Rights\\Child"), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(root, u"Top", 1), ERROR_SUCCESS);
      }
    }
  }
}

TEST_F(RegistryAccess, TheSettingIsReadAtEachCall) {
  CRegKey before;
  // Opened before the setting is made, with every right, so a later refusal can come only from the
  // hive's state at the time of the call.
  ASSERT_EQ(before.Open(HKEY_LOCAL_MACHINE, u"Software\\Rights", KEY_ALL_ACCESS), ERROR_SUCCESS);
  {
    mav::test::ScopedEnv readOnly("MAV_REGISTRY_READONLY", "all");
    // Even a handle opened for writing before cannot write a hive that is read-only now.
    EXPECT_EQ(before.SetDWORDValue(u"Value", 5), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Query(before, u"Value"), ERROR_SUCCESS);
  }
  // The same handle writes again once the setting is gone: the refusal did not stick to it.
  EXPECT_EQ(before.SetDWORDValue(u"Value", 5), ERROR_SUCCESS);
  CRegKey after;
  EXPECT_EQ(after.Open(HKEY_LOCAL_MACHINE, u"Software\\Rights", KEY_WRITE), ERROR_SUCCESS);
}

TEST_F(RegistryAccess, AReadOnlyHiveThatDoesNotExistStaysAbsent) {
  mav::test::TempFolder fresh;
  mav::test::ScopedEnv root("MAV_ROOT", fresh.path().c_str());
  mav::test::ScopedEnv readOnly("MAV_REGISTRY_READONLY", "machine");
  EXPECT_EQ(CreateChild(HKEY_LOCAL_MACHINE, u"Software"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"v", 1), ERROR_ACCESS_DENIED);
  // The refused writes must not leave even the folder for the hives behind.
  EXPECT_FALSE(mav::test::PathExists(fresh / "registry"));
  CRegKey top;
  // An absent hive still opens for reading and looks like an empty one, so readers need no special
  // case for it.
  EXPECT_EQ(top.Open(HKEY_LOCAL_MACHINE, nullptr, KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(EnumKey(top), ERROR_NO_MORE_ITEMS);
}

// Needs a process that file permissions apply to: as root, the check runs as nobody.
TEST_F(RegistryAccess, AHiveTheProcessMayNotWriteIsReadOnly) {
  mav::test::RunUnprivileged({m_root.path()}, [&] {
    std::string hive = m_root / "registry/machine.db";
    // Takes away write permission from the hive's file alone; its folder stays as it was.
    ASSERT_EQ(chmod(hive.c_str(), 0444), 0);
    CRegKey reading, writing;
    EXPECT_EQ(reading.Open(HKEY_LOCAL_MACHINE, u"Software\\Rights", KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(Query(reading, u"Value"), ERROR_SUCCESS);
    EXPECT_EQ(writing.Open(HKEY_LOCAL_MACHINE, u"Software\\Rights", KEY_WRITE), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Top", 2), ERROR_ACCESS_DENIED);
    ASSERT_EQ(chmod(hive.c_str(), 0644), 0);
    // The same write succeeds as soon as the permission is back, so the earlier refusal was not
    // remembered.
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Top", 2), ERROR_SUCCESS);

    // Before the hive exists, its folder decides.
    mav::test::TempFolder fresh;
    mav::test::ScopedEnv root("MAV_ROOT", fresh.path().c_str());
    // With no write permission on the root, nothing can be made in it, and the first write reports
    // that as ERROR_ACCESS_DENIED.
    ASSERT_EQ(chmod(fresh.path().c_str(), 0555), 0);
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"v", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateChild(HKEY_LOCAL_MACHINE, u"Software"), ERROR_ACCESS_DENIED);
    // Restores write permission before fresh is destroyed, since removing entries from a folder
    // needs it.
    chmod(fresh.path().c_str(), 0755);
  });
}

}  // namespace
