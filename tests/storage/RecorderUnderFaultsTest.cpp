// A short round of the recorder simulation (bench/RecorderSimulation.h): channels writing into
// the locations the module chooses, reached through the registry, while a claimed disk comes
// unmounted, a FUSE disk stops answering, a folder returns EIO and a disk fills up. Recording
// goes on, no choice waits longer than the bound on a volume plus 100 ms, no choice sends a file
// to a disk while it is away, and every file written keeps its record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "BenchMachine.h"
#include "FaultyVolumes.h"
#include "RecorderSimulation.h"
#include "platform/ComRuntime.h"
#include "support/TestSupport.h"
#include "support/TmpfsVolume.h"

using namespace mav::test;
using namespace std::chrono_literals;

namespace {

constexpr auto kBound = 300ms;

TEST(RecorderUnderFaults, ChoicesStayWithinTheBoundAndNoFileGoesToADiskThatIsAway) {
  if (ChildRole() == "recorder") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    std::string root;
    ASSERT_TRUE(mav::bench::PrepareMachine("RecorderUnderFaults", "mavrecorder", &root));
    mav::bench::SimulationOptions options;
    options.settle = 500ms;
    options.faultLength = 1500ms;  // long enough for a choice that waits on a hung disk to show
    options.afterBack = 300ms;
    options.bound = kBound;
    const mav::bench::SimulationResult result = mav::bench::RunRecorderSimulation(root, options);
    if (result.hung) {
      ADD_FAILURE() << result.error;
      std::fflush(stdout);
      _exit(1);  // a channel is still inside the module
    }
    ASSERT_EQ(result.error, "");
    ASSERT_EQ(result.phases.size(), 1 + std::size(mav::bench::kFaults));
    // Unfaulted, every disk takes files, so a fault that sends none to its disk is a choice.
    for (size_t placed : result.phases[0].chosenByDisk) EXPECT_GT(placed, 0u);
    // A choice waits the bound at most once for the hung disk; eight channels share one manager,
    // whose lock a choice holds throughout, so a channel may also wait for the choice ahead of it
    // (HungVolume holds a single choice to the bound and 100 ms).
    const double limitMs = 2.0 * static_cast<double>(kBound.count()) + 100;
    for (const mav::bench::PhaseResult& phase : result.phases) {
      SCOPED_TRACE(phase.name);
      EXPECT_GT(phase.filesPlaced, 0u);
      EXPECT_LE(phase.longestChoiceMs, limitMs);
      EXPECT_EQ(phase.sentWhileAway, 0u);
      EXPECT_EQ(phase.recordsLost, 0u);
    }
    CoUninitialize();
    std::error_code error;
    std::filesystem::remove_all(root, error);
    return;
  }
  if (const std::string reason = mav::bench::FaultyVolumes::Unavailable(); !reason.empty()) GTEST_SKIP() << reason;
  EXPECT_EQ(RunChild(CurrentTestName(), "recorder"), 0);
}

}  // namespace
