// A hive whose keys do not form a tree, made by altering a real hive with SQL that SQLite's
// integrity check accepts: every walk over the keys ends, reports the hive as corrupt, and
// changes nothing. And the depth limit that keeps a tree of ours from looking like that.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "RegistryTestSupport.h"
#include "support/SqlFile.h"
#include "support/TestSupport.h"

namespace {

using mav::test::RunSql;
using mav::test::SetDword;

// Runs call in a child process, so that a walk that never ends fails the test instead of
// hanging it; the call's status, or -1 when the child did not answer within a minute.
LSTATUS InBoundedChild(const std::function<LSTATUS()>& call) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    LSTATUS status = call();
    ssize_t written = write(fds[1], &status, sizeof status);
    _exit(written == sizeof status ? 0 : 1);
  }
  close(fds[1]);
  LSTATUS status = -1;
  pollfd ready = {fds[0], POLLIN, 0};
  if (poll(&ready, 1, 60000) == 1 && read(fds[0], &status, sizeof status) != sizeof status) status = -1;
  if (status == -1) kill(child, SIGKILL);
  close(fds[0]);
  mav::test::WaitChild(child);
  return status;
}

std::u16string Levels(size_t count) {
  std::u16string path;
  for (size_t i = 0; i < count; ++i) path += i == 0 ? u"k" : u"\\k";
  return path;
}

class RegistryKeyTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Top", 1), ERROR_SUCCESS);
    for (const char16_t* path : {u"Software\\A", u"Software\\A\\B", u"Software\\A\\B\\C", u"Software\\Other"}) {
      CRegKey key;
      ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, path), ERROR_SUCCESS);
      ASSERT_EQ(key.SetDWORDValue(u"V", 7), ERROR_SUCCESS);
    }
  }

  std::string Hive() const { return m_root / "registry/machine.db"; }
  // Everything the hive holds, to compare before and after.
  std::string Contents() const {
    return RunSql(Hive(),
                  "SELECT (SELECT group_concat(id || '/' || ifnull(parent, '-') || '/' || name, ' ') FROM keys)"
                  " || ' | ' || (SELECT group_concat(key || '/' || name || '/' || hex(data), ' ') FROM key_values)");
  }
  // Alters the hive as stated and checks that SQLite still finds nothing wrong with it.
  void Alter(const std::string& sql) {
    RunSql(Hive(), sql);
    ASSERT_EQ(RunSql(Hive(), "PRAGMA integrity_check"), "ok");
  }
  // What the alteration must not have cost: the keys outside it and their values.
  void ExpectTheRestReadable() {
    DWORD value = 0;
    CRegKey other;
    ASSERT_EQ(other.Open(HKEY_LOCAL_MACHINE, u"Software\\Other", KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(other.QueryDWORDValue(u"V", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 7u);
    CRegKey top;
    ASSERT_EQ(top.Open(HKEY_LOCAL_MACHINE, nullptr, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(top.QueryDWORDValue(u"Top", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
  }

  mav::test::TempFolder m_root;
  mav::test::ScopedEnv m_env{"MAV_ROOT", m_root.path().c_str()};
};

TEST_F(RegistryKeyTree, LoopsOfParentsAreCorruptAndNothingIsDeleted) {
  struct Case {
    const char* what;
    const char* sql;
    const char16_t* handlePath;  // the key a handle is opened on before the change
    const char16_t* deleted;     // the tree then deleted through that handle (null: the key's own)
  } cases[] = {
      {"the top key under one of its keys",
       "UPDATE keys SET parent = (SELECT id FROM keys WHERE name = 'C') WHERE id = 1", nullptr, u"Software\\A"},
      {"a key its own parent", "UPDATE keys SET parent = id WHERE name = 'B'", u"Software\\A\\B", nullptr},
      {"a key under its grandchild", "UPDATE keys SET parent = (SELECT id FROM keys WHERE name = 'C') WHERE name = 'A'",
       u"Software\\A", nullptr},
  };
  const std::string original = Contents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRegKey handle;
    if (c.handlePath) {
      ASSERT_EQ(handle.Open(HKEY_LOCAL_MACHINE, c.handlePath, KEY_ALL_ACCESS), ERROR_SUCCESS);
    }
    Alter(c.sql);
    const std::string altered = Contents();
    HKEY from = c.handlePath ? static_cast<HKEY>(handle) : HKEY_LOCAL_MACHINE;
    EXPECT_EQ(InBoundedChild([&] { return RegDeleteTreeW(from, c.deleted); }), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(Contents(), altered);
    ExpectTheRestReadable();
    // Put the tree back for the next case.
    handle.Close();
    RunSql(Hive(),
           "UPDATE keys SET parent = NULL WHERE id = 1;"
           "UPDATE keys SET parent = (SELECT id FROM keys WHERE name = 'Software') WHERE name = 'A';"
           "UPDATE keys SET parent = (SELECT id FROM keys WHERE name = 'A') WHERE name = 'B'");
    ASSERT_EQ(Contents(), original);
  }
}

TEST_F(RegistryKeyTree, TheTopKeyFoundAsAChildIsCorrupt) {
  Alter("UPDATE keys SET parent = (SELECT id FROM keys WHERE name = 'C') WHERE id = 1");
  CRegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\A\\B\\C", KEY_READ), ERROR_SUCCESS);
  char16_t name[64];
  DWORD length = 64;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_REGISTRY_CORRUPT);
  // A new key anywhere would hang below a top key that is not at the top.
  CRegKey created;
  EXPECT_EQ(created.Create(HKEY_LOCAL_MACHINE, u"Software\\New"), ERROR_REGISTRY_CORRUPT);
  ExpectTheRestReadable();
}

TEST_F(RegistryKeyTree, TreesDeeperThanTheLimitAreNeverMadeAndAreCorruptWhenFound) {
  CRegKey deepest;
  ASSERT_EQ(deepest.Create(HKEY_LOCAL_MACHINE, Levels(512).c_str()), ERROR_SUCCESS);
  deepest.Close();
  // One level more, in one call or through a handle deep down, is refused and makes nothing.
  CRegKey refused;
  EXPECT_EQ(refused.Create(HKEY_LOCAL_MACHINE, (u"Other\\" + Levels(512)).c_str()), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(mav::test::Exists(HKEY_LOCAL_MACHINE, u"Other"));
  CRegKey deep;
  ASSERT_EQ(deep.Open(HKEY_LOCAL_MACHINE, Levels(510).c_str()), ERROR_SUCCESS);
  EXPECT_EQ(refused.Create(deep, u"k\\k\\k"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(refused.Create(deep, u"k\\other"), ERROR_SUCCESS);
  deep.Close();
  refused.Close();
  // The deepest tree we make is deleted like any other.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"k"), ERROR_SUCCESS);
  EXPECT_FALSE(mav::test::Exists(HKEY_LOCAL_MACHINE, u"k"));

  // 520 levels below Software\Other, put in by SQL.
  Alter(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 520)"
      " INSERT INTO keys (id, parent, name, folded)"
      " SELECT top + i, CASE WHEN i = 1 THEN other ELSE top + i - 1 END, 'L', 'L'"
      " FROM n, (SELECT max(id) AS top FROM keys), (SELECT id AS other FROM keys WHERE name = 'Other')");
  const std::string altered = Contents();
  EXPECT_EQ(InBoundedChild([] { return RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Other"); }),
            ERROR_REGISTRY_CORRUPT);
  EXPECT_EQ(Contents(), altered);
  ExpectTheRestReadable();
}

}  // namespace
