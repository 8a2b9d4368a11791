/*
 * Exercises the named mutexes behind CreateMutexW, WaitForSingleObject and ReleaseMutex: exclusion
 * between handles, threads and processes, timeouts, the death of a holder, and how names become
 * lock files. Where a second process is needed, the test starts itself again under a role, and the
 * same test body branches on that role before it does the parent's work. The parent learns that a
 * child is set up from a marker file, which the child writes only after it has taken what its role
 * calls for. Mutex names are shared across processes, so each test uses names of its own.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using mav::test::ChildRole;
using mav::test::CurrentTestName;
using mav::test::TempFolder;

std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Polls every 2 ms and gives up after 30 seconds, so a child that died before writing its marker
// fails the test instead of hanging it.
bool WaitForFile(const std::string& path) {
  auto start = Clock::now();
  while (!mav::test::PathExists(path)) {
    if (Since(start) > std::chrono::seconds(30)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// An unset variable reads as an empty string, since a std::string must not be built from a null
// pointer.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A child process of the running test. Roles: "hold" takes the mutex MUTEX_NAME, "idle"
// takes nothing; both then write the file MARKER and wait to be killed.
class Child {
 public:
  // The child runs the test that is current here, so a test that makes a Child must call
  // ActAsChild first; otherwise the child would run the parent's part.
  Child(const std::string& role, const std::u16string& name, const std::string& marker)
      : m_marker(marker),
        m_pid(mav::test::SpawnChild(CurrentTestName(), role,
                                    {{"MUTEX_NAME", mav::test::U8(name)}, {"MARKER", marker}})) {}
  // A test that has already called Kill leaves m_pid at -1, and nothing is left to do here.
  ~Child() {
    if (m_pid > 0) Kill();
  }
  bool Ready() const { return WaitForFile(m_marker); }
  // Returns only once the child has been waited for, so the process is gone by then. The status
  // for a child ended by SIGKILL is 128 + 9 = 137.
  int Kill() {
    kill(m_pid, SIGKILL);
    int status = mav::test::WaitChild(m_pid);
    // Forgetting the pid matters: a second kill could hit a process that has since been given the
    // same number.
    m_pid = -1;
    return status;
  }

 private:
  std::string m_marker;
  pid_t m_pid;
};

// The child's side; true when this process is a child of the test.
bool ActAsChild() {
  // Other roles, such as those of the probe tests, and the parent itself get false and go on with
  // the test body. The two roles handled here leave through _exit.
  std::string role = ChildRole();
  if (role != "hold" && role != "idle") return false;
  // A failed create exits before the marker is written, so the parent's Ready reports false rather
  // than taking the mutex for held.
  if (role == "hold" && !CreateMutexW(nullptr, TRUE, mav::test::U16(Env("MUTEX_NAME")).c_str())) _exit(3);
  mav::test::WriteFileText(Env("MARKER"), role);
  // 600 sleeps of 100 ms bound the child's life to about a minute, should the parent die without
  // killing it.
  for (int i = 0; i < 600; ++i) usleep(100 * 1000);  // killed long before
  _exit(4);
}

// The folder is looked up at each call, under the machine root in force then. A folder that cannot
// be opened gives an empty set.
std::set<std::string> LockFiles() {
  std::set<std::string> names;
  if (DIR* folder = opendir((mav::platform::MachineRoot() + "/locks").c_str())) {
    while (dirent* entry = readdir(folder))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.insert(entry->d_name);
    closedir(folder);
  }
  return names;
}

TEST(NamedMutexTest, ASecondHandleInTheSameProcessIsExcluded) {
  // A leftover error that is not zero, so the check below shows that creating a new mutex resets
  // it to ERROR_SUCCESS.
  SetLastError(77);
  HANDLE first = CreateMutexW(nullptr, FALSE, u"NamedMutexTest.same");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE second = CreateMutexW(nullptr, FALSE, u"NamedMutexTest.same");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE otherCase = CreateMutexW(nullptr, FALSE, u"NamedMutexTest.SAME");
  ASSERT_NE(otherCase, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(second, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(otherCase, 0), WAIT_OBJECT_0) << "names differing in case are different";
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0) << "waiting again on a held handle";

  EXPECT_TRUE(ReleaseMutex(first));  // one release, however often it was waited for
  EXPECT_FALSE(ReleaseMutex(first));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  // The first handle was waited for twice but released once. Were the waits counted, this one
  // would time out.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);

  // Closing a held handle releases it.
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(first));
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(CloseHandle(otherCase));
}

TEST(NamedMutexTest, InitialOwnerHoldsItOnReturn) {
  HANDLE owner = CreateMutexW(nullptr, TRUE, u"NamedMutexTest.initial");
  ASSERT_NE(owner, nullptr);
  HANDLE other = CreateMutexW(nullptr, FALSE, u"NamedMutexTest.initial");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(owner));
  EXPECT_FALSE(ReleaseMutex(other));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
  CloseHandle(owner);
  CloseHandle(other);
}

TEST(NamedMutexTest, ThreadsTakeTurnsThroughTheirOwnHandles) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  long counter = 0;  // deliberately unguarded but by the mutex
  // Neither this nor counter is atomic: a lapse in exclusion shows as inside reaching 2 or as a
  // lost increment.
  int inside = 0;
  bool overlapped = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread opens its own handle because ownership goes by handle: waiting again on a held
      // one succeeds, so a shared handle would exclude nobody.
      HANDLE mutex = CreateMutexW(nullptr, FALSE, u"NamedMutexTest.threads");
      ASSERT_NE(mutex, nullptr);
      for (int i = 0; i < kRounds; ++i) {
        // Half of the threads block, half poll with a timeout.
        DWORD result = WaitForSingleObject(mutex, t % 2 ? INFINITE : 10000);
        ASSERT_EQ(result, WAIT_OBJECT_0);
        if (++inside != 1) overlapped = true;
        long seen = counter;
        // Yielding between the read and the write of counter, in 6 of each thread's 300 rounds,
        // gives the other threads a chance to break in if the mutex lets them.
        if (i % 50 == 0) std::this_thread::yield();
        counter = seen + 1;
        --inside;
        ASSERT_TRUE(ReleaseMutex(mutex));
      }
      CloseHandle(mutex);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(NamedMutexTest, AnotherProcessIsExcluded) {
  if (ChildRole() == "probe-held") {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"NamedMutexTest.process");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(mutex, 50), WAIT_TIMEOUT);
    return;
  }
  if (ChildRole() == "probe-free") {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"NamedMutexTest.process");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    return;
  }
  // The parent holds the mutex while the first probe runs and releases it before the second, so
  // the two children see the same name in both states.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, u"NamedMutexTest.process");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(mav::test::RunChild(CurrentTestName(), "probe-held"), 0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(mav::test::RunChild(CurrentTestName(), "probe-free"), 0);
  CloseHandle(mutex);
}

TEST(NamedMutexTest, AChildProcessInheritsNoClaim) {
  if (ActAsChild()) return;
  TempFolder folder;
  HANDLE mutex = CreateMutexW(nullptr, TRUE, u"NamedMutexTest.inherit");
  ASSERT_NE(mutex, nullptr);
  // Started while the mutex is held and still running after the close below, so a claim passed on
  // to the child would keep the name locked.
  Child child("idle", u"unused", folder / "ready");
  ASSERT_TRUE(child.Ready());
  ASSERT_TRUE(CloseHandle(mutex));
  HANDLE again = CreateMutexW(nullptr, FALSE, u"NamedMutexTest.inherit");
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0) << "the running child must not keep the lock";
  CloseHandle(again);
}

TEST(NamedMutexTest, ATimedWaitOnAMutexHeldElsewhereTimesOut) {
  if (ActAsChild()) return;
  TempFolder folder;
  Child holder("hold", u"NamedMutexTest.timed", folder / "ready");
  ASSERT_TRUE(holder.Ready());
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"NamedMutexTest.timed");
  ASSERT_NE(mutex, nullptr);
  for (DWORD timeout : {0u, 40u, 300u}) {
    auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(mutex, timeout), WAIT_TIMEOUT);
    auto elapsed = Since(start);
    // A wait must never end early, while the upper bound leaves two seconds for a busy machine: a
    // timeout of 40 may take from 40 to 2039 ms.
    EXPECT_GE(elapsed.count(), static_cast<long>(timeout));
    EXPECT_LT(elapsed.count(), static_cast<long>(timeout) + 2000) << "timeout " << timeout;
  }
  CloseHandle(mutex);
}

TEST(NamedMutexTest, AKilledHolderReleasesItAtOnce) {
  if (ActAsChild()) return;
  TempFolder folder;
  Child holder("hold", u"NamedMutexTest.killed", folder / "ready");
  ASSERT_TRUE(holder.Ready());
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"NamedMutexTest.killed");
  ASSERT_NE(mutex, nullptr);
  // Shows that the child really holds the mutex; without this, the success after the kill would
  // prove nothing.
  ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
  EXPECT_EQ(holder.Kill(), 128 + SIGKILL);
  auto start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(mutex, 200), WAIT_OBJECT_0);
  // The wait may last 200 ms but must succeed in under 100, so a release noticed only near the end
  // of the timeout fails.
  EXPECT_LT(Since(start).count(), 100);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST(NamedMutexTest, AnyNameBecomesOneSafeLockFile) {
  TempFolder folder;
  // A root of its own keeps the lock files of other tests out of the count below.
  mav::test::ScopedEnv root("MAV_ROOT", (folder / "fresh-root").c_str());  // made on first use
  const std::u16string names[] = {
      u"XV::CLog::mutex::cvxVideo.log", u"a/b",    u"a%2Fb", u".", u"..", u"../../escape", u"caf\u00e9",
      u"with space\\and backslash",     u".hidden"};
  std::vector<HANDLE> handles;
  for (const auto& name : names) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(mutex, nullptr) << mav::test::U8(name) << " error " << GetLastError();
    // Earlier handles stay open and held, so two names that shared a lock file, as a/b and a%2Fb
    // would if the percent sign were not escaped too, would time out here.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "each name is a mutex of its own";
    handles.push_back(mutex);
  }
  std::set<std::string> files = LockFiles();
  EXPECT_EQ(files.size(), std::size(names));
  for (const auto& file : files) {
    EXPECT_NE(file[0], '.') << file;
    EXPECT_EQ(file.find('/'), std::string::npos);
  }
  EXPECT_TRUE(files.count("XV%3A%3ACLog%3A%3Amutex%3A%3AcvxVideo.log"));
  for (HANDLE mutex : handles) CloseHandle(mutex);
  // Taken literally, ../../escape would climb from fresh-root/locks to this very path.
  EXPECT_FALSE(mav::test::PathExists(folder / "escape"));
}

TEST(NamedMutexTest, BadArgumentsAreRefused) {
  SetLastError(0);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u""), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The 200 characters alone would fit the usual limit of 255 bytes for a file name; it is the
  // escaped form, three bytes for each colon, that does not.
  const std::u16string tooLong(200, u':');  // 600 bytes once escaped
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, tooLong.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));

  TempFolder folder;
  mav::test::WriteFileText(folder / "file.txt", "x");
  std::u16string path = mav::test::U16(folder / "file.txt");
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  int local = 0;
  // Null, the invalid value, a pointer that was never a handle, and an open handle of another
  // kind.
  for (HANDLE handle : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, static_cast<HANDLE>(&local), file}) {
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReleaseMutex(handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  CloseHandle(file);

  // A root that cannot hold the locks folder.
  mav::test::ScopedEnv root("MAV_ROOT", (folder / "file.txt").c_str());
  SetLastError(0);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"NamedMutexTest.noRoot"), nullptr);
  // The root is a regular file, so no folder can be made under it. Only the presence of an error
  // is checked, not which one.
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

}  // namespace
