// A process answers repeated reads from what it read before only while the hive file is as
// it was: every way another program can change the file is seen at the next read.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "RegistryTestSupport.h"
#include "support/TestSupport.h"

namespace {

constexpr char16_t kKey[] = u"Software\\Memo";

// The value as a client reads it: a key opened, a value asked for, the key closed.
DWORD ReadValue() {
  CRegKey key;
  DWORD value = 0;
  if (key.Open(HKEY_LOCAL_MACHINE, kKey, KEY_READ | KEY_WRITE) != ERROR_SUCCESS) return 0xDEAD0001;
  if (key.QueryDWORDValue(u"Number", value) != ERROR_SUCCESS) return 0xDEAD0002;
  return value;
}

class RegistryReadMemo : public ::testing::Test {
 protected:
  void SetUp() override {
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORDValue(u"Number", 1), ERROR_SUCCESS);
    // Read twice, so that the second read is one answered from memory.
    ASSERT_EQ(ReadValue(), 1u);
    ASSERT_EQ(ReadValue(), 1u);
  }

  std::string Hive() const { return m_root / "registry/machine.db"; }

  // Runs SQL on the hive through a connection of its own, as another program would.
  void Sql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Hive().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  // Sets the value from a child process, through the registry.
  void SetInChild(DWORD value) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CRegKey key;
      _exit(key.Open(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS) == ERROR_SUCCESS &&
                    key.SetDWORDValue(u"Number", value) == ERROR_SUCCESS
                ? 0
                : 1);
    }
    ASSERT_EQ(mav::test::WaitChild(child), 0);
  }

  mav::test::TempFolder m_root;
  mav::test::ScopedEnv m_env{"MAV_ROOT", m_root.path().c_str()};
};

TEST_F(RegistryReadMemo, EveryChangeMadeElsewhereIsSeenAtTheNextRead) {
  // The value stored as 7, little-endian, as the registry keeps a DWORD.
  const std::string setSeven = "UPDATE key_values SET data = x'07000000' WHERE folded = 'NUMBER'";
  struct Case {
    const char* what;
    std::function<void()> change;
    DWORD expected;
  } cases[] = {
      {"another process sets it through the registry", [&] { SetInChild(5); }, 5u},
      {"another program's SQLite writes the file in place", [&] { Sql(setSeven); }, 7u},
      {"a commit that changes nothing else but the value, many times over",
       [&] {
         for (DWORD i = 10; i < 40; ++i) SetInChild(i);
       },
       39u},
      {"the file is replaced by a copy holding another value",
       [&] {
         std::string copy = Hive() + ".copy";
         std::string bytes = mav::test::ReadFileText(Hive());
         mav::test::WriteFileText(copy, bytes);
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(copy.c_str(), &db), SQLITE_OK);
         ASSERT_EQ(sqlite3_exec(db, "UPDATE key_values SET data = x'09000000' WHERE folded = 'NUMBER'", nullptr,
                                nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(db);
         ASSERT_EQ(rename(copy.c_str(), Hive().c_str()), 0);
       },
       9u},
      {"the file is switched to WAL and written there",
       [&] { Sql("PRAGMA journal_mode=WAL; UPDATE key_values SET data = x'0B000000' WHERE folded = 'NUMBER'"); }, 11u},
      {"the key is removed", [&] { Sql("DELETE FROM key_values; DELETE FROM keys WHERE parent IS NOT NULL"); },
       0xDEAD0001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_EQ(ReadValue(), c.expected);
    EXPECT_EQ(ReadValue(), c.expected);
  }
}

TEST_F(RegistryReadMemo, ARemovedHiveReadsAsEmpty) {
  ASSERT_EQ(remove(Hive().c_str()), 0);
  EXPECT_EQ(ReadValue(), 0xDEAD0001);
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kKey), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDWORDValue(u"Number", 3), ERROR_SUCCESS);
  EXPECT_EQ(ReadValue(), 3u);
}

// A writer in this process and readers in others take turns quickly: no reader ever sees a
// value older than the last one it was told was written.
TEST_F(RegistryReadMemo, AReaderNeverSeesAValueOlderThanOneWrittenBeforeItsRead) {
  int toReader[2], toWriter[2];
  ASSERT_EQ(pipe(toReader), 0);
  ASSERT_EQ(pipe(toWriter), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The reader: told a value was written, it must read it (or a later one).
    close(toReader[1]);
    close(toWriter[0]);
    DWORD written = 0;
    int status = 0;
    while (read(toReader[0], &written, sizeof written) == sizeof written) {
      if (ReadValue() < written) status = 1;
      if (write(toWriter[1], &written, sizeof written) != sizeof written) status = 2;
    }
    _exit(status);
  }
  close(toReader[0]);
  close(toWriter[1]);
  CRegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
  for (DWORD i = 2; i < 300; ++i) {
    ASSERT_EQ(key.SetDWORDValue(u"Number", i), ERROR_SUCCESS);
    ASSERT_EQ(write(toReader[1], &i, sizeof i), static_cast<ssize_t>(sizeof i));
    DWORD echoed = 0;
    ASSERT_EQ(read(toWriter[0], &echoed, sizeof echoed), static_cast<ssize_t>(sizeof echoed));
  }
  close(toReader[1]);
  EXPECT_EQ(mav::test::WaitChild(child), 0);
  close(toWriter[0]);
}

}  // namespace
