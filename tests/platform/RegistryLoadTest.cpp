// Many processes on one hive at once: 64 setting values and 32 reading and walking the whole
// key, and no call fails for the others being there. The busy timeout is cut to a second
// here, so a call that has to poll for its turn among the others fails within the test
// instead of after the usual 10 s.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RegistryTestSupport.h"
#include "support/TestSupport.h"

namespace {

using mav::test::ChildRole;
using mav::test::CurrentTestName;

constexpr int kWriters = 64;
constexpr int kReaders = 32;
constexpr int kBranches = 4;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kCallsEach = 16;
#else
constexpr int kCallsEach = 25;
#endif
constexpr const char16_t* kTop = u"Software\\Load";
// Short enough that waiting one's turn by polling fails within the test, long enough for any
// single transaction of another process to end even on a loaded machine.
constexpr const char* kBusyTimeoutMs = "1000";

std::u16string Branch(int writer) {
  return std::u16string(kTop) + u"\\B" + mav::test::U16(std::to_string(writer % kBranches));
}
std::u16string WriterValue(int writer) { return mav::test::U16("w" + std::to_string(writer)); }

void Report(const std::string& who, const char* call, LSTATUS status) {
  std::fprintf(stderr, "%s: %s gave %ld\n", who.c_str(), call, static_cast<long>(status));
}

// The parent creates this file once every child runs, so that they all start together.
std::string GateFile() { return std::string(std::getenv("MAV_ROOT")) + "/go"; }

void AwaitGate() {
  struct stat st;
  for (int i = 0; i < 60000 && ::stat(GateFile().c_str(), &st) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// kCallsEach sets of the writer's own value, each one call; the number of calls that failed.
int RunWriter(int writer) {
  const std::string who = "writer " + std::to_string(writer);
  AwaitGate();
  CRegKey key;
  if (LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, Branch(writer).c_str(), KEY_READ | KEY_WRITE);
      status != ERROR_SUCCESS) {
    Report(who, "RegOpenKeyExW", status);
    return kCallsEach;
  }
  int failures = 0;
  for (int i = 1; i <= kCallsEach; ++i) {
    LSTATUS status = key.SetDWORDValue(WriterValue(writer).c_str(), static_cast<DWORD>(i));
    if (status != ERROR_SUCCESS) {
      Report(who, "RegSetValueExW", status);
      ++failures;
    }
  }
  return failures;
}

// Every value below path with its data, every subkey, one call each; failures are counted.
void Walk(const std::u16string& path, const std::string& who, int& failures) {
  CRegKey key;
  if (LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ); status != ERROR_SUCCESS) {
    Report(who, "RegOpenKeyExW", status);
    ++failures;
    return;
  }
  for (DWORD i = 0;; ++i) {
    char16_t name[64];
    DWORD length = 64, type = 0;
    BYTE data[64];
    DWORD size = sizeof data;
    LSTATUS status = RegEnumValueW(key, i, name, &length, nullptr, &type, data, &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) {
      Report(who, "RegEnumValueW", status);
      ++failures;
      break;
    }
  }
  std::vector<std::u16string> subkeys;
  for (DWORD i = 0;; ++i) {
    char16_t name[64];
    DWORD length = 64;
    LSTATUS status = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) {
      Report(who, "RegEnumKeyExW", status);
      ++failures;
      break;
    }
    subkeys.emplace_back(name, length);
  }
  key.Close();
  for (const std::u16string& subkey : subkeys) Walk(path + u"\\" + subkey, who, failures);
}

// kCallsEach rounds of one value read and a walk over the whole key.
int RunReader(int reader) {
  const std::string who = "reader " + std::to_string(reader);
  AwaitGate();
  int failures = 0;
  for (int i = 0; i < kCallsEach; ++i) {
    CRegKey key;
    DWORD value = 0;
    LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, Branch(reader).c_str(), KEY_READ);
    if (status == ERROR_SUCCESS) status = key.QueryDWORDValue(WriterValue(reader).c_str(), value);
    if (status != ERROR_SUCCESS) {
      Report(who, "RegQueryValueExW", status);
      ++failures;
    }
    Walk(kTop, who, failures);
  }
  return failures;
}

class RegistryLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ChildRole().empty()) return;
    // In memory where there is /dev/shm: a commit then costs no disk sync, so the test is
    // about taking turns rather than the disk's speed, and stays short.
    std::optional<mav::test::ScopedEnv> memory;
    if (access("/dev/shm", W_OK | X_OK) == 0) memory.emplace("TMPDIR", "/dev/shm");
    m_root.emplace();
    m_env.emplace("MAV_ROOT", m_root->path().c_str());
  }

  std::optional<mav::test::TempFolder> m_root;
  std::optional<mav::test::ScopedEnv> m_env;
};

TEST_F(RegistryLoad, NoCallFailsWithManyWritersAndReadersOnOneHive) {
  const std::string role = ChildRole();
  if (!role.empty()) {
    int number = std::atoi(role.c_str() + 1);
    std::exit(std::min(role[0] == 'w' ? RunWriter(number) : RunReader(number), 100));
  }
  for (int writer = 0; writer < kWriters; ++writer) {
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, Branch(writer).c_str()), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORDValue(WriterValue(writer).c_str(), 0), ERROR_SUCCESS);
  }
  const mav::test::EnvList env = {{"MAV_REGISTRY_BUSY_TIMEOUT_MS", kBusyTimeoutMs}};
  std::vector<pid_t> writers, readers;
  for (int i = 0; i < kWriters; ++i)
    writers.push_back(mav::test::SpawnChild(CurrentTestName(), "w" + std::to_string(i), env));
  for (int i = 0; i < kReaders; ++i)
    readers.push_back(mav::test::SpawnChild(CurrentTestName(), "r" + std::to_string(i), env));
  mav::test::WriteFileText(GateFile(), "");
  for (int i = 0; i < kWriters; ++i) EXPECT_EQ(mav::test::WaitChild(writers[i]), 0) << "failed calls of writer " << i;
  for (int i = 0; i < kReaders; ++i) EXPECT_EQ(mav::test::WaitChild(readers[i]), 0) << "failed calls of reader " << i;
  // Every writer's last value is what the hive holds.
  for (int writer = 0; writer < kWriters; ++writer) {
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, Branch(writer).c_str(), KEY_READ), ERROR_SUCCESS);
    DWORD value = 0;
    EXPECT_EQ(key.QueryDWORDValue(WriterValue(writer).c_str(), value), ERROR_SUCCESS);
    EXPECT_EQ(value, static_cast<DWORD>(kCallsEach)) << "writer " << writer;
  }
}

}  // namespace
