// Several threads and several processes using one hive at once lose nothing and agree on
// who created a key.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RegistryTestSupport.h"
#include "support/TestSupport.h"

namespace {

using mav::test::ChildRole;
using mav::test::CurrentTestName;
using mav::test::SetDword;

constexpr int kValuesPerWriter = 200;

std::u16string ValueName(const std::string& writer, int index) {
  return mav::test::U16(writer + "-" + std::to_string(index));
}

// Writes kValuesPerWriter values named after the writer, each through its own call; an exit
// code other than 0 says which step failed.
int WriteValues(const std::string& writer) {
  CRegKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, u"Software\\Concurrent", KEY_ALL_ACCESS) != ERROR_SUCCESS) return 2;
  for (int i = 0; i < kValuesPerWriter; ++i) {
    if (key.SetDWORDValue(ValueName(writer, i).c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS) return 3;
    // Interleave reads, so readers and writers meet as well.
    DWORD value = 0, size = sizeof value;
    if (RegQueryValueExW(key, ValueName(writer, i).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        value != static_cast<DWORD>(i))
      return 4;
  }
  return 0;
}

// Every value of every writer, with its data.
void ExpectAllValues(const std::vector<std::string>& writers) {
  CRegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Concurrent", KEY_READ), ERROR_SUCCESS);
  size_t count = 0;
  for (DWORD i = 0;; ++i) {
    char16_t name[64];
    DWORD length = 64;
    if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    ++count;
  }
  EXPECT_EQ(count, writers.size() * kValuesPerWriter);
  for (const std::string& writer : writers) {
    for (int i = 0; i < kValuesPerWriter; ++i) {
      DWORD value = 0xFFFFFFFF, size = sizeof value;
      ASSERT_EQ(
          RegQueryValueExW(key, ValueName(writer, i).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
          ERROR_SUCCESS)
          << writer << " " << i;
      EXPECT_EQ(value, static_cast<DWORD>(i));
    }
  }
}

// Creates the key the racers share: exit code 10 when this process created it, 20 when it
// was there, other codes for a failure.
int CreateRaceKey() {
  CRegKey key;
  DWORD disposition = 0;
  if (key.Create(HKEY_LOCAL_MACHINE, u"Software\\Race\\Key", KEY_ALL_ACCESS, &disposition) != ERROR_SUCCESS) return 2;
  return disposition == REG_CREATED_NEW_KEY ? 10 : disposition == REG_OPENED_EXISTING_KEY ? 20 : 3;
}

class RegistryConcurrency : public ::testing::Test {
 protected:
  // A child keeps the root its parent gave it.
  void SetUp() override {
    if (ChildRole().empty()) m_env.emplace("MAV_ROOT", m_root.path().c_str());
  }

  mav::test::TempFolder m_root;
  std::optional<mav::test::ScopedEnv> m_env;
};

TEST_F(RegistryConcurrency, ProcessesWritingOneHiveAtOnceLoseNoValue) {
  if (!ChildRole().empty()) std::exit(WriteValues(ChildRole()));
  const std::vector<std::string> writers = {"first", "second", "third"};
  std::vector<pid_t> children;
  for (const std::string& writer : writers) children.push_back(mav::test::SpawnChild(CurrentTestName(), writer));
  for (pid_t child : children) EXPECT_EQ(mav::test::WaitChild(child), 0);
  ExpectAllValues(writers);
}

TEST_F(RegistryConcurrency, ThreadsSharingAHandleLoseNoValue) {
  CRegKey shared;
  ASSERT_EQ(shared.Create(HKEY_LOCAL_MACHINE, u"Software\\Concurrent", KEY_ALL_ACCESS), ERROR_SUCCESS);
  std::vector<std::string> writers;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    writers.push_back("thread" + std::to_string(t));
    threads.emplace_back([&, name = writers.back(), t] {
      // Half the threads share one handle, half open their own.
      if (t % 2 == 0) {
        for (int i = 0; i < kValuesPerWriter; ++i)
          if (shared.SetDWORDValue(ValueName(name, i).c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS) ++failures;
      } else if (WriteValues(name) != 0) {
        ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  shared.Close();
  EXPECT_EQ(failures.load(), 0);
  ExpectAllValues(writers);
}

TEST_F(RegistryConcurrency, ExactlyOneCreatorOfANewKey) {
  if (!ChildRole().empty()) std::exit(CreateRaceKey());
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) children.push_back(mav::test::SpawnChild(CurrentTestName(), "racer"));
  std::vector<int> results(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&results, i] { results[i] = CreateRaceKey(); });
  for (std::thread& thread : threads) thread.join();
  for (pid_t child : children) results.push_back(mav::test::WaitChild(child));
  int created = 0;
  for (int result : results) {
    EXPECT_TRUE(result == 10 || result == 20) << result;
    created += result == 10;
  }
  EXPECT_EQ(created, 1);
}

TEST_F(RegistryConcurrency, AForkedChildOpensItsOwnConnection) {
  ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Parent", 1), ERROR_SUCCESS);
  CRegKey inherited;
  ASSERT_EQ(inherited.Open(HKEY_LOCAL_MACHINE, nullptr, KEY_ALL_ACCESS), ERROR_SUCCESS);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Here the parent's connection must not be used; the handle still works.
    DWORD value = 0, size = sizeof value;
    bool ok = RegQueryValueExW(inherited, u"Parent", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
                  ERROR_SUCCESS &&
              value == 1 && inherited.SetDWORDValue(u"Child", 2) == ERROR_SUCCESS;
    _exit(ok ? 0 : 1);
  }
  EXPECT_EQ(mav::test::WaitChild(child), 0);
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(inherited, u"Child", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(inherited.SetDWORDValue(u"AfterFork", 3), ERROR_SUCCESS);
}

}  // namespace
