#include "migration/MigrationWalkCall.h"

#include <string>
#include <thread>
#include <utility>

#include "platform/SystemCalls.h"

namespace {

// Thrown out of the walk on the helper once the caller has let go of it.
struct WalkTakenOver {};

}  // namespace

MigrationWalkCall::MigrationWalkCall(std::unique_ptr<MigrationWalk> walk) : m_walk(std::move(walk)) {}

void MigrationWalkCall::Run() {
  MigrationWalk& walk = *m_walk;
  try {
    walk.Proceed(*this);
  } catch (const WalkTakenOver&) {
    return;  // the walk is the caller's now
  } catch (...) {
    m_thrown = std::current_exception();
  }
  m_hold.store(kFinished, std::memory_order_release);
}

void MigrationWalkCall::Enter(const std::string* folder) {
  static const std::string kKeepName;
  if (!Step(folder ? *folder : kKeepName)) {
    m_hold.store(kStopped, std::memory_order_release);
    throw WalkTakenOver();
  }
  m_hold.store(kInCall, std::memory_order_release);
}

void MigrationWalkCall::Leave(int producedFd) {
  int expected = kInCall;
  if (m_hold.compare_exchange_strong(expected, kWorking, std::memory_order_acq_rel)) return;
  if (producedFd >= 0) mav::platform::Sys().close(producedFd);
  throw WalkTakenOver();
}

std::unique_ptr<MigrationWalk> MigrationWalkCall::TakeBack(mav::platform::CallOutcome outcome) {
  using mav::platform::CallOutcome;
  if (outcome == CallOutcome::Done && m_thrown) std::rethrow_exception(m_thrown);
  if (outcome == CallOutcome::Refused) {
    // Never run: nothing of the helper's is in it.
    m_walk->GiveUpNextFolder();
    return std::move(m_walk);
  }
  if (outcome == CallOutcome::TimedOut) {
    for (;;) {
      int seen = kInCall;
      if (m_hold.compare_exchange_strong(seen, kTaken, std::memory_order_acq_rel)) break;
      if (seen == kStopped) break;
      if (seen == kFinished) {
        if (m_thrown) std::rethrow_exception(m_thrown);
        return std::move(m_walk);
      }
      // Between two calls: it stops at the next one, a few instructions away.
      std::this_thread::yield();
    }
    m_walk->GiveUpInFlight(&m_bufferInUse);
  }
  return std::move(m_walk);
}

void WalkUnderBound(std::unique_ptr<MigrationWalk>& walk) {
  while (!walk->Done()) {
    const std::string folder = walk->NextFolder();
    auto call = std::make_shared<MigrationWalkCall>(std::move(walk));
    const mav::platform::CallOutcome outcome = mav::platform::RunBlockingCall(folder, call);
    walk = call->TakeBack(outcome);
  }
}
