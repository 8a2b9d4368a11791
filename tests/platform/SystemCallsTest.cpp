/*
 * Makes chosen system calls fail on demand and checks what the Win32-style functions built on them
 * report. A FailNthCall object picks one entry of the SystemCalls table, the ordinal of the call
 * to fail and the errno to give; the fault lasts until the object's scope ends, after which the
 * real call is back. Two free tests cover opening, creating, deleting and querying by path, and
 * the folder a mutex needs. The fixture then lends one open file and one mutex to two tables of
 * cases: the first expects a particular last error, the second expects success after EINTR. The
 * cases share those handles and run in order, so a case must leave them usable for the next.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "platform/Files.h"
#include "platform/Module.h"
#include "platform/NamedMutex.h"
#include "platform/SystemCalls.h"
#include "support/FaultInjection.h"
#include "support/TestSupport.h"

namespace {

using mav::platform::SystemCalls;
using mav::test::Failing;
using mav::test::FailNthCall;

// The blocks build on each other: the refused delete must leave the file for the stat block and
// for the final open, and the refused mkdir must leave the name free for the final
// CreateDirectoryW.
TEST(SystemCallsTest, FailuresOfTheSeamReachTheCallers) {
  mav::test::TempFolder folder;
  mav::test::WriteFileText(folder / "file.txt", "x");
  const std::u16string file = mav::test::U16(folder / "file.txt");
  const std::u16string subfolder = mav::test::U16(folder / "sub");

  {
    // FromThenOn keeps open failing after the first call, so this one fault serves both
    // CreateFileW and CreateMutexW below.
    FailNthCall<&SystemCalls::open> open(1, EMFILE, nullptr, Failing::FromThenOn);
    EXPECT_EQ(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES));
    // A count above zero shows that the open went through the table and that the error came from
    // the injected fault.
    EXPECT_GT(open.Calls(), 0);
    // A mutex that cannot be made is reported as null, not as INVALID_HANDLE_VALUE, so the two
    // checks in this block compare with different values.
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"SystemCallsTest.open"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES));
  }
  {
    FailNthCall<&SystemCalls::mkdir> mkdir(1, EACCES);
    EXPECT_FALSE(CreateDirectoryW(subfolder.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(mav::test::PathExists(folder / "sub"));
  }
  {
    FailNthCall<&SystemCalls::unlink> unlink(1, EROFS);
    EXPECT_FALSE(DeleteFileW(file.c_str()));
    // EROFS has a code of its own here; it is not folded into ERROR_ACCESS_DENIED as EACCES is
    // above.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
    EXPECT_TRUE(mav::test::PathExists(folder / "file.txt"));
  }
  {
    // With a lasting fault the result does not depend on how many stat calls the query makes: a
    // second attempt would fail as well.
    FailNthCall<&SystemCalls::stat> stat(1, EIO, nullptr, Failing::FromThenOn);
    EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
  }

  // Back to the real calls, everything works again.
  HANDLE opened = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(opened, INVALID_HANDLE_VALUE);
  CloseHandle(opened);
  EXPECT_TRUE(CreateDirectoryW(subfolder.c_str(), nullptr));
}

TEST(SystemCallsTest, AFailedLocksFolderFailsTheMutex) {
  mav::test::TempFolder folder;
  // Nothing has made this root yet, so creating the mutex has to make folders, and the first mkdir
  // it tries is the one that fails. The temporary folder is set up before the fault so that its
  // own creation is not affected.
  mav::test::ScopedEnv root("MAV_ROOT", (folder / "root").c_str());
  FailNthCall<&SystemCalls::mkdir> mkdir(1, EACCES);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"SystemCallsTest.mkdir"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// A file of a few bytes opened for reading and writing, and a mutex, for the calls on them.
class SystemCallFaults : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body, but GoogleTest still calls TearDown, which then gets
  // whatever the handles hold at that point.
  void SetUp() override {
    mav::test::WriteFileText(m_folder / "file.txt", "abcdef");
    // Both access rights are needed, because the cases read, write and flush through this one
    // handle.
    m_file = CreateFileW(Path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(m_file, INVALID_HANDLE_VALUE);
    m_mutex = CreateMutexW(nullptr, FALSE, u"SystemCallFaults");
    ASSERT_NE(m_mutex, nullptr);
  }
  void TearDown() override {
    CloseHandle(m_file);
    CloseHandle(m_mutex);
  }
  std::u16string Path() const { return mav::test::U16(m_folder / "file.txt"); }
  // Opens the same file a second time while m_file is still open on it. The interrupted-open case
  // needs this to succeed, and there the caller closes the handle.
  HANDLE Open() const { return CreateFileW(Path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); }

  mav::test::TempFolder m_folder;
  HANDLE m_file = INVALID_HANDLE_VALUE;
  HANDLE m_mutex = nullptr;
};

// The last error a failed call left, or this when the call did not fail.
constexpr DWORD kSucceeded = 0xFFFFFFFF;
// The failing call is evaluated as the argument, so it has finished before GetLastError is read. A
// call that unexpectedly succeeds yields kSucceeded, which equals none of the expected codes and
// so fails the comparison.
DWORD ErrorIfFailed(bool failed) { return failed ? GetLastError() : kSucceeded; }

// In each case the return expression is evaluated before the local fault is destroyed, so the last
// error is read while the fault is still in place and its teardown cannot disturb the value. Where
// one function appears twice, the two cases inject different errnos or fail different calls, so
// that a mix-up between them shows.
TEST_F(SystemCallFaults, EachFailingCallGivesItsCallersError) {
  char buffer[16];
  DWORD done = 0;
  LARGE_INTEGER number{};
  struct Case {
    const char* what;
    std::function<DWORD()> run;  // makes the fault and the call; ErrorIfFailed's answer
    DWORD expected;
  } cases[] = {
      {"read: ReadFile",
       [&] {
         FailNthCall<&SystemCalls::read> fault(1, EIO);
         return ErrorIfFailed(!ReadFile(m_file, buffer, sizeof buffer, &done, nullptr));
       },
       ERROR_IO_DEVICE},
      {"write: WriteFile",
       [&] {
         FailNthCall<&SystemCalls::write> fault(1, ENOSPC);
         return ErrorIfFailed(!WriteFile(m_file, "xyz", 3, &done, nullptr));
       },
       ERROR_DISK_FULL},
      {"lseek: SetFilePointerEx",
       [&] {
         FailNthCall<&SystemCalls::lseek> fault(1, EINVAL);
         return ErrorIfFailed(!SetFilePointerEx(m_file, number, nullptr, FILE_BEGIN));
       },
       ERROR_INVALID_PARAMETER},
      {"fsync: FlushFileBuffers",
       [&] {
         FailNthCall<&SystemCalls::fsync> fault(1, EIO);
         return ErrorIfFailed(!FlushFileBuffers(m_file));
       },
       ERROR_IO_DEVICE},
      {"fstat: GetFileSizeEx",
       [&] {
         FailNthCall<&SystemCalls::fstat> fault(1, EIO);
         return ErrorIfFailed(!GetFileSizeEx(m_file, &number));
       },
       ERROR_IO_DEVICE},
      {"fstat: CreateFileW",
       [&] {
         // The open itself succeeds here and the check on the new descriptor fails, so CreateFileW
         // has to report a failure that comes after it already has a file open.
         FailNthCall<&SystemCalls::fstat> fault(1, EIO);
         return ErrorIfFailed(Open() == INVALID_HANDLE_VALUE);
       },
       ERROR_IO_DEVICE},
      {"fcntl F_GETFL: CreateFileW",
       [&] {
         FailNthCall<&SystemCalls::fcntl> fault(1, EINVAL);
         return ErrorIfFailed(Open() == INVALID_HANDLE_VALUE);
       },
       ERROR_INVALID_PARAMETER},
      {"fcntl F_SETFL: CreateFileW",
       [&] {
         // Ordinal 2 lets the F_GETFL call through and fails the F_SETFL after it. An fcntl call
         // added earlier in CreateFileW would shift both ordinals, and these two cases would then
         // have to change.
         FailNthCall<&SystemCalls::fcntl> fault(2, EBADF);
         return ErrorIfFailed(Open() == INVALID_HANDLE_VALUE);
       },
       ERROR_INVALID_HANDLE},
      {"fstat: CreateMutexW refuses what it cannot see is a lock file",
       [&] {
         // The same EIO from fstat gives ERROR_IO_DEVICE in CreateFileW above; for a mutex the
         // expected answer is a refusal instead of the mapped errno.
         FailNthCall<&SystemCalls::fstat> fault(1, EIO);
         return ErrorIfFailed(CreateMutexW(nullptr, FALSE, u"SystemCallFaults.fstat") == nullptr);
       },
       ERROR_ACCESS_DENIED},
      {"flock: WaitForSingleObject without a timeout",
       [&] {
         FailNthCall<&SystemCalls::flock> fault(1, EINVAL);
         return ErrorIfFailed(WaitForSingleObject(m_mutex, INFINITE) == WAIT_FAILED);
       },
       ERROR_INVALID_PARAMETER},
      {"flock: WaitForSingleObject with a timeout",
       [&] {
         // A wait with a timeout has to tell a broken lock from a busy one: EBADF must end it as
         // WAIT_FAILED, not as WAIT_TIMEOUT.
         FailNthCall<&SystemCalls::flock> fault(1, EBADF);
         return ErrorIfFailed(WaitForSingleObject(m_mutex, 100) == WAIT_FAILED);
       },
       ERROR_INVALID_HANDLE},
      {"readlink: GetModuleFileNameW of the program",
       [&] {
         FailNthCall<&SystemCalls::readlink> fault(1, EACCES);
         char16_t path[256];
         return ErrorIfFailed(GetModuleFileNameW(nullptr, path, 256) == 0);
       },
       ERROR_ACCESS_DENIED},
      {"dladdr1: GetModuleFileNameW of a module the loader does not know",
       [&] {
         // dladdr1 reports failure through its return value and not through errno, hence the 0.
         // The expected ERROR_MOD_NOT_FOUND therefore cannot come from a mapped errno; the same
         // holds for dlinfo below.
         FailNthCall<&SystemCalls::dladdr1> fault(1, 0);
         char16_t path[256];
         // The address of a function in this program stands for a module that would normally be
         // found.
         HMODULE module = mav::platform::ModuleFromAddress(reinterpret_cast<const void*>(&ErrorIfFailed));
         return ErrorIfFailed(GetModuleFileNameW(module, path, 256) == 0);
       },
       ERROR_MOD_NOT_FOUND},
      {"dlinfo: GetModuleFileNameW without the program's link map",
       [&] {
         FailNthCall<&SystemCalls::dlinfo> fault(1, 0);
         char16_t path[256];
         return ErrorIfFailed(GetModuleFileNameW(nullptr, path, 256) == 0);
       },
       ERROR_MOD_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run(), c.expected);
  }
  // Every handle still works with the real calls.
  EXPECT_TRUE(SetFilePointerEx(m_file, LARGE_INTEGER{}, nullptr, FILE_BEGIN));
  EXPECT_TRUE(ReadFile(m_file, buffer, sizeof buffer, &done, nullptr));
  // Also shows that the failed WriteFile changed nothing: had "xyz" been written at offset 0, this
  // would read "xyzdef".
  EXPECT_EQ(std::string(buffer, done), "abcdef");
  // The two failed waits must not have left the mutex held; one wait and one release have to
  // balance.
  EXPECT_EQ(WaitForSingleObject(m_mutex, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m_mutex));
}

// A call interrupted by a signal is made again, through the table as the first time.
TEST_F(SystemCallFaults, AnInterruptedCallIsMadeAgain) {
  char buffer[16];
  DWORD done = 0;
  struct Case {
    const char* what;
    // The count is handed out through the pointer because the fault that keeps it is gone once the
    // lambda returns.
    std::function<bool(int* calls)> run;  // true when the call succeeded; *calls: counted calls
  } cases[] = {
      {"read: ReadFile",
       [&](int* calls) {
         FailNthCall<&SystemCalls::read> fault(1, EINTR);
         // The file has just been opened, so reading starts at offset 0 and the 16-byte buffer
         // takes all six bytes. This case must stay ahead of the write case, which uses the same
         // file position.
         const bool read = ReadFile(m_file, buffer, sizeof buffer, &done, nullptr) && done == 6 &&
                           std::memcmp(buffer, "abcdef", 6) == 0;
         *calls = fault.Calls();
         return read;
       }},
      {"write: WriteFile",
       [&](int* calls) {
         FailNthCall<&SystemCalls::write> fault(1, EINTR);
         const bool written = WriteFile(m_file, "xyz", 3, &done, nullptr) && done == 3;
         *calls = fault.Calls();
         return written;
       }},
      {"fsync: FlushFileBuffers",
       [&](int* calls) {
         FailNthCall<&SystemCalls::fsync> fault(1, EINTR);
         const bool flushed = FlushFileBuffers(m_file);
         *calls = fault.Calls();
         return flushed;
       }},
      {"open: CreateFileW",
       [&](int* calls) {
         FailNthCall<&SystemCalls::open> fault(1, EINTR);
         HANDLE file = Open();
         *calls = fault.Calls();
         // CloseHandle runs only for a valid handle, and its own result counts towards the success
         // of the case.
         return file != INVALID_HANDLE_VALUE && CloseHandle(file);
       }},
      {"flock: WaitForSingleObject without a timeout",
       [&](int* calls) {
         FailNthCall<&SystemCalls::flock> fault(1, EINTR);
         // Releasing within the same expression leaves the mutex free for the next case, which
         // waits on it again.
         const bool held = WaitForSingleObject(m_mutex, INFINITE) == WAIT_OBJECT_0 && ReleaseMutex(m_mutex);
         *calls = fault.Calls();
         return held;
       }},
      {"flock: WaitForSingleObject with a timeout",
       [&](int* calls) {
         FailNthCall<&SystemCalls::flock> fault(1, EINTR);
         // The interruption must lead to another attempt and not be taken for the end of the 100
         // ms.
         const bool held = WaitForSingleObject(m_mutex, 100) == WAIT_OBJECT_0 && ReleaseMutex(m_mutex);
         *calls = fault.Calls();
         return held;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    EXPECT_TRUE(c.run(&calls));
    // Two is the interrupted call plus its repeat. The bound is a minimum, so a function may make
    // further calls of the same kind.
    EXPECT_GE(calls, 2);
  }
}

}  // namespace
