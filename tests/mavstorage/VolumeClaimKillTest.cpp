// `mavstorage volume claim` killed with SIGKILL at random moments: after every kill the
// location's marker is missing or whole, never empty or cut, and claiming it again works.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <regex>

#include "SiteTest.h"

namespace mav::test {
namespace {

constexpr int kRounds = 400;

const std::regex kWholeMarker(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}\n[^]*\n)");

class MavstorageVolumeClaimKill : public SiteTest {};

TEST_F(MavstorageVolumeClaimKill, AKilledClaimLeavesAWholeMarkerOrNoneAndTheNextClaimWorks) {
  const std::string location = Site() + "/storage/content1";
  const std::string marker = location + "/.mavstorage-volume";

  // How long a whole claim takes here.
  std::vector<double> runSeconds;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ToolResult claim = RunTool({"volume", "claim", location});
    runSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ASSERT_EQ(claim.exitCode, 0) << claim.err;
    ASSERT_EQ(RunTool({"volume", "release", location}).exitCode, 0);
  }
  std::sort(runSeconds.begin(), runSeconds.end());

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pause(0, static_cast<int>(runSeconds[runSeconds.size() / 2] * 1.25e6));
  int killedWithMarker = 0, killedWithout = 0;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t claim = StartTool({"volume", "claim", location});
    usleep(static_cast<useconds_t>(pause(random)));
    ::kill(claim, SIGKILL);
    WaitChild(claim);
    if (PathExists(marker)) {
      const std::string text = ReadFileText(marker);
      EXPECT_TRUE(std::regex_match(text, kWholeMarker)) << "the marker holds \"" << text << "\"";
      ++killedWithMarker;
    } else {
      ++killedWithout;
    }
    ToolResult again = RunTool({"volume", "claim", location});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    ASSERT_EQ(RunTool({"volume", "release", location}).exitCode, 0);
    ASSERT_FALSE(PathExists(marker));
  }
  // The kills fell on both sides of the moment the marker appears.
  EXPECT_GT(killedWithMarker, 0);
  EXPECT_GT(killedWithout, 0);
  RecordProperty("killedWithMarker", killedWithMarker);
  RecordProperty("killedWithout", killedWithout);
}

}  // namespace
}  // namespace mav::test
