// The queue of a hive's writers: a writer that holds its transaction longer than the busy
// timeout is waited for, a forked child queues on a lock of its own, two batches over two
// hives in opposite order cannot wait for each other forever, and readers that may not write
// the hive still read while writers commit. The busy timeout is cut short for these tests, so
// that anything that still polls for its turn fails at once.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RegistryTestSupport.h"
#include "platform/RegistryTransaction.h"
#include "support/TestSupport.h"

namespace {

using mav::test::ChildRole;
using mav::test::CurrentTestName;
using mav::test::SetDword;

constexpr const char* kShortTimeoutMs = "200";

std::string Signal(const std::string& name) { return std::string(std::getenv("MAV_ROOT")) + "/" + name; }
void Raise(const std::string& name) { mav::test::WriteFileText(Signal(name), ""); }
// True once the signal is raised; false after 30 s.
bool AwaitSignal(const std::string& name) {
  struct stat st;
  for (int i = 0; i < 30000; ++i) {
    if (::stat(Signal(name).c_str(), &st) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

DWORD ReadDword(HKEY root, const char16_t* name) {
  CRegKey key;
  DWORD value = 0;
  if (key.Open(root, nullptr, KEY_READ) != ERROR_SUCCESS || key.QueryDWORDValue(name, value) != ERROR_SUCCESS)
    return 0xFFFFFFFFu;
  return value;
}

class RegistryWriterLock : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ChildRole().empty()) m_root.emplace("MAV_ROOT", m_folder.path().c_str());
  }

  mav::test::TempFolder m_folder;
  std::optional<mav::test::ScopedEnv> m_root;
  mav::test::ScopedEnv m_timeout{"MAV_REGISTRY_BUSY_TIMEOUT_MS", kShortTimeoutMs};
};

TEST_F(RegistryWriterLock, AWriterHoldingItsTransactionPastTheTimeoutIsWaitedFor) {
  if (ChildRole() == "holder") {
    LSTATUS status = RegRunTransaction(HKEY_LOCAL_MACHINE, [] {
      LSTATUS set = SetDword(HKEY_LOCAL_MACHINE, u"Held", 1);
      Raise("holding");
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      return set;
    });
    std::exit(status == ERROR_SUCCESS ? 0 : 1);
  }
  if (ChildRole() == "writer") {
    if (!AwaitSignal("holding")) std::exit(2);
    std::exit(SetDword(HKEY_LOCAL_MACHINE, u"FromProcess", 3) == ERROR_SUCCESS ? 0 : 1);
  }
  ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Before", 1), ERROR_SUCCESS);
  pid_t holder = mav::test::SpawnChild(CurrentTestName(), "holder");
  pid_t writer = mav::test::SpawnChild(CurrentTestName(), "writer");
  ASSERT_TRUE(AwaitSignal("holding"));
  // Reading goes on while the other transaction is open; writing waits for it, from two
  // threads of this process and from another process.
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"Before"), 1u);
  LSTATUS fromThread = ERROR_INVALID_FUNCTION;
  std::thread other([&] { fromThread = SetDword(HKEY_LOCAL_MACHINE, u"FromThread", 2); });
  EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"FromMain", 1), ERROR_SUCCESS);
  other.join();
  EXPECT_EQ(fromThread, ERROR_SUCCESS);
  EXPECT_EQ(mav::test::WaitChild(writer), 0);
  EXPECT_EQ(mav::test::WaitChild(holder), 0);
  for (const char16_t* name : {u"Held", u"FromMain", u"FromThread", u"FromProcess"})
    EXPECT_NE(ReadDword(HKEY_LOCAL_MACHINE, name), 0xFFFFFFFFu);
}

// The child inherits the descriptor its parent locks through; were it to lock through that
// too, both would hold the lock at once and the child's write would meet the parent's open
// transaction inside SQLite.
TEST_F(RegistryWriterLock, AForkedChildQueuesOnALockOfItsOwn) {
  ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Before", 1), ERROR_SUCCESS);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = AwaitSignal("holding") && SetDword(HKEY_LOCAL_MACHINE, u"Child", 2) == ERROR_SUCCESS &&
              ReadDword(HKEY_LOCAL_MACHINE, u"Parent") == 1;
    _exit(ok ? 0 : 1);
  }
  EXPECT_EQ(RegRunTransaction(HKEY_LOCAL_MACHINE,
                              [] {
                                LSTATUS set = SetDword(HKEY_LOCAL_MACHINE, u"Parent", 1);
                                Raise("holding");
                                std::this_thread::sleep_for(std::chrono::milliseconds(800));
                                return set;
                              }),
            ERROR_SUCCESS);
  EXPECT_EQ(mav::test::WaitChild(child), 0);
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"Child"), 2u);
  EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"After", 3), ERROR_SUCCESS);
}

// Each process holds one hive's batch and then writes to the other hive: a writer that
// already holds a hive waits for another only for the timeout, so neither waits forever.
TEST_F(RegistryWriterLock, BatchesOverTwoHivesInOppositeOrderEnd) {
  auto crossWrite = [](HKEY first, HKEY second, const std::string& mine, const std::string& theirs) {
    LSTATUS inner = ERROR_INVALID_FUNCTION;
    LSTATUS outer = RegRunTransaction(first, [&]() -> LSTATUS {
      LSTATUS set = SetDword(first, u"Outer", 1);
      Raise(mine);
      if (!AwaitSignal(theirs)) return ERROR_TIMEOUT;
      inner = SetDword(second, u"Inner", 1);
      return set;
    });
    return std::make_pair(outer, inner);
  };
  if (ChildRole() == "user-first") {
    auto [outer, inner] = crossWrite(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "user-held", "machine-held");
    std::exit(outer == ERROR_SUCCESS && (inner == ERROR_SUCCESS || inner == ERROR_BUSY) ? 0 : 1);
  }
  ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Before", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(HKEY_CURRENT_USER, u"Before", 1), ERROR_SUCCESS);
  pid_t child = mav::test::SpawnChild(CurrentTestName(), "user-first");
  auto [outer, inner] = crossWrite(HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, "machine-held", "user-held");
  EXPECT_EQ(outer, ERROR_SUCCESS);
  EXPECT_TRUE(inner == ERROR_SUCCESS || inner == ERROR_BUSY) << inner;
  EXPECT_EQ(mav::test::WaitChild(child), 0);
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"Outer"), 1u);
  EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, u"Outer"), 1u);
}

// Readers that may not write the hive, by the setting or (as root) by running as another
// user: they cannot make the lock file, but read on while writers commit.
TEST_F(RegistryWriterLock, ReadersThatMayNotWriteTheHiveReadWhileWritersCommit) {
  constexpr int kWriters = 8, kSets = 40, kReads = 200;
  const std::string role = ChildRole();
  if (role == "writer") {
    if (!AwaitSignal("go")) std::exit(2);
    for (int i = 0; i < kSets; ++i)
      if (SetDword(HKEY_LOCAL_MACHINE, u"Counter", static_cast<DWORD>(i)) != ERROR_SUCCESS) std::exit(1);
    std::exit(0);
  }
  if (role == "reader" || role == "other-user") {
    if (role == "other-user" && (setgid(65534) != 0 || setuid(65534) != 0)) std::exit(3);
    if (!AwaitSignal("go")) std::exit(2);
    for (int i = 0; i < kReads; ++i)
      if (ReadDword(HKEY_LOCAL_MACHINE, u"Counter") == 0xFFFFFFFFu) std::exit(1);
    std::exit(0);
  }
  // A root the other user can reach.
  char pattern[] = "/tmp/mavreglock.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  {
    mav::test::ScopedEnv shared("MAV_ROOT", root.c_str());
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Counter", 0), ERROR_SUCCESS);
    // Other users read the machine hive only through a group the administrator gives it.
    if (geteuid() == 0) {
      const std::string hive = root + "/registry/machine.db";
      ASSERT_EQ(chown(hive.c_str(), static_cast<uid_t>(-1), 65534), 0);
      ASSERT_EQ(chmod(hive.c_str(), 0640), 0);
    }
    std::vector<std::pair<std::string, pid_t>> children;
    for (int i = 0; i < kWriters; ++i)
      children.emplace_back("writer", mav::test::SpawnChild(CurrentTestName(), "writer"));
    for (int i = 0; i < 4; ++i)
      children.emplace_back("reader",
                            mav::test::SpawnChild(CurrentTestName(), "reader", {{"MAV_REGISTRY_READONLY", "machine"}}));
    if (geteuid() == 0)
      for (int i = 0; i < 4; ++i)
        children.emplace_back("other-user", mav::test::SpawnChild(CurrentTestName(), "other-user"));
    Raise("go");
    for (auto& [what, pid] : children) EXPECT_EQ(mav::test::WaitChild(pid), 0) << what;
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"Counter"), static_cast<DWORD>(kSets - 1));
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  if (geteuid() != 0) GTEST_SKIP() << "readers as another user need root; the setting's readers passed";
}

// The queue is an addition to SQLite's own locking: where its file cannot be made, writers go
// on without it, as they did before there was one.
TEST_F(RegistryWriterLock, AHiveWhoseLockFileCannotBeMadeIsStillWritten) {
  if (ChildRole() == "writer") std::exit(SetDword(HKEY_LOCAL_MACHINE, u"After", 2) == ERROR_SUCCESS ? 0 : 1);
  ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Before", 1), ERROR_SUCCESS);
  const std::string lock = m_folder / "registry/machine.db-lock";
  ASSERT_EQ(unlink(lock.c_str()), 0);
  ASSERT_EQ(symlink((m_folder / "missing/lock").c_str(), lock.c_str()), 0);
  // A new process, with no descriptor of the old file open.
  EXPECT_EQ(mav::test::RunChild(CurrentTestName(), "writer"), 0);
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"After"), 2u);
}

}  // namespace
