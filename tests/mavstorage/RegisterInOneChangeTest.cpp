// mavstorage register run again on a working site, beside commands that load the module, and
// killed at random moments: the classes are always registered, before or after, never missing.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "SiteTest.h"

namespace mav::test {
namespace {

using MavstorageRegisterInOneChange = SiteTest;

TEST_F(MavstorageRegisterInOneChange, CommandsBesideARegistrationAlwaysFindTheClasses) {
  std::atomic<bool> stop{false};
  std::atomic<int> registrations{0};
  // Registers again and again until stop is set. Only successful runs are counted, and the count
  // is atomic because the main thread reads it.
  std::thread registering([&] {
    while (!stop) registrations += RunTool({"register"}).exitCode == 0;
  });
  int failed = 0;
  std::string first;
  for (int i = 0; i < 80; ++i) {
    ToolResult run = RunTool({"locations"});
    if (run.exitCode != 0) {
      ++failed;
      first += run.err;
    }
  }
  stop = true;
  registering.join();
  // Shows that registrations really ran beside the commands; with few or none the test would prove
  // nothing.
  EXPECT_GT(registrations.load(), 10);
  EXPECT_EQ(failed, 0) << first;
}

TEST_F(MavstorageRegisterInOneChange, ARegistrationKilledAtARandomMomentLeavesTheClassesRegistered) {
  std::vector<double> runSeconds;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunTool({"register"}).exitCode, 0);
    runSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(runSeconds.begin(), runSeconds.end());
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // runSeconds[2] is the median of the five sorted times. 1.25e6 turns seconds into microseconds
  // and adds a quarter: a median of 0.04 s gives pauses from 0 to 50000, so kills fall from the
  // start to just past the usual end.
  std::uniform_int_distribution<int> pause(0, static_cast<int>(runSeconds[2] * 1.25e6));
  int killed = 0;
  for (int round = 0; round < 60 && !HasFailure(); ++round) {
    const pid_t registration = StartTool({"register"});
    usleep(static_cast<useconds_t>(pause(random)));
    ::kill(registration, SIGKILL);
    // 137 means that the signal ended the run. One that finished first gives its own exit code and
    // is not counted, but the classes are checked either way.
    killed += WaitChild(registration) == 128 + SIGKILL;
    ToolResult run = RunTool({"locations"});
    EXPECT_EQ(run.exitCode, 0) << "round " << round << ": " << run.err;
  }
  EXPECT_GT(killed, 10);
}

}  // namespace
}  // namespace mav::test
