/*
 * Replaces entries in the table of system calls with functions that fail, and checks that the
 * Win32-style calls return failure and turn errno into the matching last error. Sys() gives access
 * to the one table that the platform code calls through, so a replacement stays in force until it
 * is put back. Each test therefore saves the table in a ScopedSystemCalls before changing it, and
 * does its file setup before that.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/Files.h"
#include "platform/NamedMutex.h"
#include "platform/SystemCalls.h"
#include "support/TestSupport.h"

namespace {

using mav::platform::DefaultSystemCalls;
using mav::platform::Sys;
using mav::platform::SystemCalls;

// Puts the table back as it was, whatever the test changed.
class ScopedSystemCalls {
 public:
  // Copies the whole table, so it must be constructed before the first replacement; otherwise the
  // replacement is what gets restored.
  ScopedSystemCalls() : m_saved(Sys()) {}
  ~ScopedSystemCalls() { Sys() = m_saved; }

 private:
  SystemCalls m_saved;
};

int g_openCalls = 0;
int FailOpen(const char*, int, mode_t) {
  ++g_openCalls;
  errno = EMFILE;
  return -1;
}
int FailMkdir(const char*, mode_t) {
  errno = EACCES;
  return -1;
}
int FailUnlink(const char*) {
  errno = EROFS;
  return -1;
}
int FailStat(const char*, struct stat*) {
  errno = EIO;
  return -1;
}

TEST(SystemCallsTest, FailuresOfTheSeamReachTheCallers) {
  mav::test::TempFolder folder;
  mav::test::WriteFileText(folder / "file.txt", "x");
  const std::u16string file = mav::test::U16(folder / "file.txt");
  const std::u16string subfolder = mav::test::U16(folder / "sub");
  // Declared after the folder, so it is destroyed first and the folder is cleaned up through the
  // restored calls.
  ScopedSystemCalls restore;

  Sys().open = FailOpen;
  g_openCalls = 0;
  EXPECT_EQ(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES));
  // Shows that the error came from the replacement and not from some earlier check.
  EXPECT_GT(g_openCalls, 0);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"SystemCallsTest.open"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES));

  // The replacements add up: open still fails here, and goes on failing until the whole table is
  // reset below.
  Sys().mkdir = FailMkdir;
  EXPECT_FALSE(CreateDirectoryW(subfolder.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(mav::test::PathExists(folder / "sub"));

  Sys().unlink = FailUnlink;
  EXPECT_FALSE(DeleteFileW(file.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
  EXPECT_TRUE(mav::test::PathExists(folder / "file.txt"));

  Sys().stat = FailStat;
  EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));

  // Back to the real calls, everything works again.
  Sys() = DefaultSystemCalls();
  HANDLE opened = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(opened, INVALID_HANDLE_VALUE);
  CloseHandle(opened);
  // Succeeds only because the refused attempt above left no folder behind.
  EXPECT_TRUE(CreateDirectoryW(subfolder.c_str(), nullptr));
}

TEST(SystemCallsTest, AFailedLocksFolderFailsTheMutex) {
  mav::test::TempFolder folder;
  // This root does not exist yet, so folders have to be made before the mutex can have its file,
  // and the failing mkdir stops that.
  mav::test::ScopedEnv root("MAV_ROOT", (folder / "root").c_str());
  ScopedSystemCalls restore;
  Sys().mkdir = FailMkdir;
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"SystemCallsTest.mkdir"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
