// The registry's own calls around SQLite failing: the writers' lock file, the check that a hive
// may be written, the hive file's identity and folders, and the header its read memo watches.
// Each failure gives the answer the registry promises for it, and nothing of it stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "RegistryTestSupport.h"
#include "platform/SystemCalls.h"
#include "support/FaultInjection.h"
#include "support/TestSupport.h"

namespace {

using mav::platform::SystemCalls;
using mav::test::Failing;
using mav::test::FailNthCall;
using mav::test::SetDword;

bool EndsWith(const char* path, const char* ending) {
  const size_t length = std::strlen(path), n = std::strlen(ending);
  return length >= n && std::strcmp(path + length - n, ending) == 0;
}
bool IsLockFile(const char* path) { return EndsWith(path, "/machine.db-lock"); }
bool IsHive(const char* path) { return EndsWith(path, "/machine.db"); }
bool IsRegistryFolder(const char* path) { return EndsWith(path, "/registry"); }

DWORD ReadDword(const char16_t* name) {
  CRegKey key;
  DWORD value = 0;
  if (key.Open(HKEY_LOCAL_MACHINE, nullptr, KEY_READ) != ERROR_SUCCESS) return 0xFFFFFFFFu;
  return key.QueryDWORDValue(name, value) == ERROR_SUCCESS ? value : 0xFFFFFFFFu;
}

// Each case on a machine root of its own, whose hive this process has not opened yet.
TEST(RegistryFaults, AFailingCallGivesTheRegistrysAnswerForIt) {
  struct Case {
    const char* what;
    std::function<LSTATUS()> write;  // writes Number = 7 under the fault
    LSTATUS result;
  } cases[] = {
      {"open of the writers' lock file: the writer goes on without it",
       [] {
         FailNthCall<&SystemCalls::open> fault(
             1, EACCES, [](const char* path, int, mode_t) { return IsLockFile(path); }, Failing::FromThenOn);
         LSTATUS status = SetDword(HKEY_LOCAL_MACHINE, u"Number", 7);
         EXPECT_TRUE(fault.Triggered());
         return status;
       },
       ERROR_SUCCESS},
      {"flock of the writers' lock file: the writer goes on without it",
       [] {
         FailNthCall<&SystemCalls::flock> fault(1, ENOLCK, nullptr, Failing::FromThenOn);
         LSTATUS status = SetDword(HKEY_LOCAL_MACHINE, u"Number", 7);
         EXPECT_TRUE(fault.Triggered());
         return status;
       },
       ERROR_SUCCESS},
      {"access of the hive's folder: the hive is read-only",
       [] {
         FailNthCall<&SystemCalls::access> fault(1, EACCES, nullptr, Failing::FromThenOn);
         return SetDword(HKEY_LOCAL_MACHINE, u"Number", 7);
       },
       ERROR_ACCESS_DENIED},
      {"stat of the hive file: its error",
       [] {
         FailNthCall<&SystemCalls::stat> fault(1, EIO, [](const char* path, struct stat*) { return IsHive(path); });
         return SetDword(HKEY_LOCAL_MACHINE, u"Number", 7);
       },
       ERROR_IO_DEVICE},
      {"mkdir of the registry folder: its error",
       [] {
         FailNthCall<&SystemCalls::mkdir> fault(1, EROFS,
                                                [](const char* path, mode_t) { return IsRegistryFolder(path); });
         return SetDword(HKEY_LOCAL_MACHINE, u"Number", 7);
       },
       ERROR_WRITE_PROTECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mav::test::TempFolder folder;
    mav::test::ScopedEnv root("MAV_ROOT", folder.path().c_str());
    EXPECT_EQ(c.write(), c.result);
    EXPECT_EQ(ReadDword(u"Number"), c.result == ERROR_SUCCESS ? 7u : 0xFFFFFFFFu);
    // With the real calls again, the hive is written.
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Number", 8), ERROR_SUCCESS);
    EXPECT_EQ(ReadDword(u"Number"), 8u);
  }
}

// Without the hive's header the process cannot tell whether the file changed, so what it read
// before is not used. The change here leaves the file's size and time as they were, so that only
// the header shows it.
TEST(RegistryFaults, AFailingReadOfTheHiveHeaderReadsTheFileAgain) {
  mav::test::TempFolder folder;
  mav::test::ScopedEnv root("MAV_ROOT", folder.path().c_str());
  const std::string hive = folder / "registry/machine.db";
  ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Number", 1), ERROR_SUCCESS);
  ASSERT_EQ(ReadDword(u"Number"), 1u);
  ASSERT_EQ(ReadDword(u"Number"), 1u);  // answered from what the first read kept

  struct stat before;
  ASSERT_EQ(::stat(hive.c_str(), &before), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(hive.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(
      sqlite3_exec(db, "UPDATE key_values SET data = x'05000000' WHERE folded = 'NUMBER'", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, hive.c_str(), times, 0), 0);
  struct stat after;
  ASSERT_EQ(::stat(hive.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);

  FailNthCall<&SystemCalls::pread> fault(1, EIO, nullptr, Failing::FromThenOn);
  EXPECT_EQ(ReadDword(u"Number"), 5u);
  EXPECT_EQ(ReadDword(u"Number"), 5u);
  EXPECT_TRUE(fault.Triggered());
}

}  // namespace
