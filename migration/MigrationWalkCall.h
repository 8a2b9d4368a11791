// A migration walk run on a helper thread under the bound for each of its steps: a folder
// whose call does not come back within the bound is passed over and named, and the walk goes
// on with the rest on a new call, from where the stuck one left it.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "migration/MigrationWalk.h"
#include "platform/BlockingCall.h"

class MigrationWalkCall final : public mav::platform::BlockingCall, private MigrationWalkGate {
 public:
  explicit MigrationWalkCall(std::unique_ptr<MigrationWalk> walk);

  void Run() override;

  // The walk back, once RunBlockingCall has returned outcome: what did not answer, or was
  // refused, is given up in it. A helper still stuck in a call of it touches it no more. What
  // the walk threw on the helper (out of memory) is thrown here.
  std::unique_ptr<MigrationWalk> TakeBack(mav::platform::CallOutcome outcome);

 private:
  void Enter(const std::string* folder) override;
  void Leave(int producedFd) override;

  // Who holds the walk: the helper between calls (working) or inside one (in a call), the
  // caller once it took the walk from a call that did not come back, or nobody any more.
  enum Hold : int { kWorking, kInCall, kTaken, kStopped, kFinished };
  std::atomic<int> m_hold{kWorking};
  std::unique_ptr<MigrationWalk> m_walk;
  std::exception_ptr m_thrown;
  std::vector<char> m_bufferInUse;  // a listing buffer that a call which did not come back may still fill
};

// Walks to the end, each stretch on a helper under the bound.
void WalkUnderBound(std::unique_ptr<MigrationWalk>& walk);
