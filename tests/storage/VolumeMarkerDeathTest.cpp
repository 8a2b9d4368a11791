// A claim whose process dies at each system call of making its marker in turn, as a kill
// part-way would stop it: the marker is there whole or not at all, and claiming the location
// again works every time.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/Paths.h"
#include "storage/VolumeClaim.h"
#include "storage/VolumeClaims.h"
#include "storage/VolumeMarker.h"
#include "support/FaultInjection.h"
#include "support/TestSupport.h"

using namespace mav::test;
using mav::platform::SystemCalls;

namespace {

// The call of the entry at which the process dies, counted from the claim's start.
int g_dieAt = 0;
std::atomic<int> g_calls{0};

template <class... Args>
bool DieAtItsCall(Args... /*args*/) {
  if (++g_calls == g_dieAt) ::kill(::getpid(), SIGKILL);
  return false;
}

// Claims path, dying at the n-th call of the entry; returns only when there was none.
template <auto Entry>
void ClaimDyingAt(const std::string& path, int n) {
  g_dieAt = n;
  const typename FailNthCall<Entry>::Counts counts = &DieAtItsCall;
  FailNthCall<Entry> dying(0, 0, counts);
  std::u16string identity;
  mav::storage::ClaimOutcome outcome;
  EXPECT_EQ(mav::storage::ClaimLocationVolume(U16(path).c_str(), &identity, &outcome), S_OK);
}

struct Entry {
  const char* name;
  void (*claim)(const std::string& path, int n);
};
// Every call that making a file, writing it, syncing it and renaming it goes through.
const Entry kEntries[] = {
    {"open", &ClaimDyingAt<&SystemCalls::open>},           {"fcntl", &ClaimDyingAt<&SystemCalls::fcntl>},
    {"fstat", &ClaimDyingAt<&SystemCalls::fstat>},         {"write", &ClaimDyingAt<&SystemCalls::write>},
    {"fsync", &ClaimDyingAt<&SystemCalls::fsync>},         {"close", &ClaimDyingAt<&SystemCalls::close>},
    {"renameat2", &ClaimDyingAt<&SystemCalls::renameat2>},
};

// The most calls of one entry a claim makes, with room to spare.
constexpr int kMostCalls = 60;

TEST(VolumeMarkerDeath, AClaimDyingAtAnyCallLeavesAWholeMarkerOrNoneAndCanBeMadeAgain) {
  const std::string location = mav::platform::MachineRoot() + "/location";
  if (!ChildRole().empty()) {
    for (const Entry& entry : kEntries)
      if (ChildRole() == entry.name) entry.claim(location, std::atoi(std::getenv("MAV_TEST_DIE_AT")));
    return;
  }
  MakeFolders(location);
  const std::string marker = location + "/.mavstorage-volume";
  for (const Entry& entry : kEntries) {
    int deaths = 0;
    for (int n = 1; n <= kMostCalls; ++n) {
      SCOPED_TRACE(std::string("dead at ") + entry.name + " call " + std::to_string(n));
      const int exitCode =
          WaitChild(SpawnChild(CurrentTestName(), entry.name, {{"MAV_TEST_DIE_AT", std::to_string(n)}}));
      mav::storage::ReleaseOutcome released;
      if (exitCode == 0) {  // no n-th call: the claim ran to its end
        ASSERT_EQ(mav::storage::ReleaseLocationVolume(U16(location).c_str(), &released), S_OK);
        EXPECT_EQ(released, mav::storage::ReleaseOutcome::Released);
        break;
      }
      ASSERT_EQ(exitCode, 128 + SIGKILL);
      ++deaths;
      std::u16string found;
      const mav::storage::MarkerState state = mav::storage::ReadVolumeMarker(U16(location).c_str(), u"", &found);
      if (state != mav::storage::MarkerState::Missing) {
        EXPECT_EQ(state, mav::storage::MarkerState::Different);
        EXPECT_TRUE(mav::storage::IsVolumeIdentity(found)) << "the marker holds \"" << ReadFileText(marker) << "\"";
      }
      std::u16string identity;
      mav::storage::ClaimOutcome claimed;
      ASSERT_EQ(mav::storage::ClaimLocationVolume(U16(location).c_str(), &identity, &claimed), S_OK);
      EXPECT_EQ(mav::storage::ReadVolumeMarker(U16(location).c_str(), identity), mav::storage::MarkerState::Present);
      ASSERT_EQ(mav::storage::ReleaseLocationVolume(U16(location).c_str(), &released), S_OK);
      ASSERT_FALSE(PathExists(marker));
    }
    EXPECT_GT(deaths, 0) << entry.name << " is called by a claim";
  }
}

}  // namespace
