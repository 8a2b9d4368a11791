// Several Reg* calls as one transaction: all of them or none reach the store, and another
// process never sees part of them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

#include "RegistryTestSupport.h"
#include "platform/RegistryTransaction.h"
#include "support/TestSupport.h"

namespace {

using mav::test::SetDword;

constexpr const char16_t* kKey = u"SOFTWARE\\Corvex\\TransactionTest";
constexpr DWORD kPairs = 20;

std::u16string Name(DWORD i) {
  std::u16string name = u"V";
  for (char c : std::to_string(i)) name.push_back(static_cast<char16_t>(c));
  return name;
}

class RegistryTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A child works on what its parent set up.
    if (mav::test::ChildRole().empty()) RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey);
    ASSERT_EQ(m_key.Create(HKEY_LOCAL_MACHINE, kKey), ERROR_SUCCESS);
  }
  // kPairs values that a writer always sets to one generation together.
  LSTATUS WriteGeneration(DWORD generation) {
    return RegRunTransaction(HKEY_LOCAL_MACHINE, [&]() -> LSTATUS {
      for (DWORD i = 0; i < kPairs; ++i) {
        m_key.DeleteValue(Name(i).c_str());
      }
      for (DWORD i = 0; i < kPairs; ++i) {
        if (LSTATUS status = SetDword(m_key, Name(i).c_str(), generation); status != ERROR_SUCCESS) return status;
      }
      return ERROR_SUCCESS;
    });
  }
  // The generation all values hold, or a failure when they are missing or differ.
  DWORD ReadGeneration() {
    DWORD generation = 0;
    EXPECT_EQ(RegRunReadTransaction(HKEY_LOCAL_MACHINE,
                                    [&]() -> LSTATUS {
                                      generation = ReadValues();
                                      return ERROR_SUCCESS;
                                    }),
              ERROR_SUCCESS);
    return generation;
  }
  DWORD ReadValues() {
    CRegKey key;
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, kKey, KEY_READ), ERROR_SUCCESS);
    DWORD first = 0;
    EXPECT_EQ(key.QueryDWORDValue(Name(0).c_str(), first), ERROR_SUCCESS);
    for (DWORD i = 1; i < kPairs; ++i) {
      DWORD value = 0xFFFFFFFFu;
      EXPECT_EQ(key.QueryDWORDValue(Name(i).c_str(), value), ERROR_SUCCESS) << "value " << i;
      EXPECT_EQ(value, first) << "value " << i;
    }
    return first;
  }
  CRegKey m_key;
};

TEST_F(RegistryTransactionTest, CommitsOnSuccessAndRollsBackOtherwise) {
  ASSERT_EQ(WriteGeneration(1), ERROR_SUCCESS);
  EXPECT_EQ(ReadGeneration(), 1u);

  LSTATUS status = RegRunTransaction(HKEY_LOCAL_MACHINE, [&]() -> LSTATUS {
    EXPECT_EQ(SetDword(m_key, Name(0).c_str(), 7), ERROR_SUCCESS);
    EXPECT_EQ(m_key.DeleteValue(Name(1).c_str()), ERROR_SUCCESS);
    // The thread sees its own writes inside the transaction.
    DWORD value = 0;
    EXPECT_EQ(m_key.QueryDWORDValue(Name(0).c_str(), value), ERROR_SUCCESS);
    EXPECT_EQ(value, 7u);
    return ERROR_INVALID_DATA;
  });
  EXPECT_EQ(status, ERROR_INVALID_DATA);
  EXPECT_EQ(ReadGeneration(), 1u);

  EXPECT_THROW(RegRunTransaction(HKEY_LOCAL_MACHINE,
                                 [&]() -> LSTATUS {
                                   SetDword(m_key, Name(0).c_str(), 8);
                                   throw std::runtime_error("gone");
                                 }),
               std::runtime_error);
  EXPECT_EQ(ReadGeneration(), 1u);
}

TEST_F(RegistryTransactionTest, RefusesBadArguments) {
  EXPECT_EQ(RegRunTransaction(HKEY_CLASSES_ROOT, [] { return ERROR_SUCCESS; }), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegRunTransaction(m_key, [] { return ERROR_SUCCESS; }), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegRunTransaction(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegRunReadTransaction(HKEY_LOCAL_MACHINE, [&] { return SetDword(m_key, Name(0).c_str(), 1); }),
            ERROR_INVALID_FUNCTION);
}

// A child rewrites the values generation after generation and is killed at random moments;
// each time, what is stored is one whole generation.
TEST_F(RegistryTransactionTest, KilledWriterLeavesOneWholeGeneration) {
  if (mav::test::ChildRole() == "writer") {
    // Says when its first commit is made, so that a slow start (a sanitizer's, a busy
    // machine's) does not use up the time before the kill.
    const char* started = std::getenv("MAV_TEST_WRITER_STARTED");
    for (DWORD generation = 2;; ++generation) {
      if (WriteGeneration(generation) != ERROR_SUCCESS) _exit(3);
      if (generation == 2 && started) mav::test::WriteFileText(started, "");
    }
  }
  ASSERT_EQ(WriteGeneration(1), ERROR_SUCCESS);
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pause(0, 20000);
  DWORD last = 1;
  mav::test::TempFolder signals;
  for (int round = 0; round < 40; ++round) {
    const std::string started = signals / ("writer-started-" + std::to_string(round));
    pid_t child = mav::test::SpawnChild(mav::test::CurrentTestName(), "writer", {{"MAV_TEST_WRITER_STARTED", started}});
    ASSERT_GT(child, 0);
    for (int waited = 0; waited < 30000 && access(started.c_str(), F_OK) != 0; ++waited) usleep(1000);
    usleep(static_cast<useconds_t>(pause(random)));
    ::kill(child, SIGKILL);
    ASSERT_EQ(mav::test::WaitChild(child), 128 + SIGKILL) << "round " << round;
    DWORD generation = ReadGeneration();
    if (HasFailure()) return;
    last = generation;
  }
  // The writer got through at least one commit over all rounds.
  EXPECT_GT(last, 1u);
}

// A reader in another process, reading while a writer commits, never sees a mix.
TEST_F(RegistryTransactionTest, ReaderInAnotherProcessSeesWholeGenerations) {
  if (mav::test::ChildRole() == "reader") {
    for (int i = 0; i < 300; ++i) {
      ReadGeneration();
      if (HasFailure()) _exit(1);
    }
    _exit(0);
  }
  ASSERT_EQ(WriteGeneration(1), ERROR_SUCCESS);
  pid_t child = mav::test::SpawnChild(mav::test::CurrentTestName(), "reader");
  ASSERT_GT(child, 0);
  int status = -1;
  for (DWORD generation = 2; generation < 5000; ++generation) {
    ASSERT_EQ(WriteGeneration(generation), ERROR_SUCCESS);
    if (pid_t done = ::waitpid(child, &status, WNOHANG); done == child) break;
  }
  if (status == -1) {
    EXPECT_EQ(mav::test::WaitChild(child), 0);
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

}  // namespace
