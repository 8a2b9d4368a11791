// Calls that may never come back: a file system whose server stopped answering (a FUSE server
// stopped, a network share gone away) holds statfs, stat, open or getdents in the kernel
// without end, and no signal frees the caller. Such work runs on a helper thread; its caller
// waits at most a bound and goes on without it. A call that timed out keeps its helper until
// the kernel lets go; meanwhile every new call on the same folder, or on one below it, is
// refused at once rather than waited on again, and the folder answers again by itself as soon
// as the stuck call returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace mav::platform {

// The longest a caller waits on a step of a call; 2 s until set. Process-wide.
std::chrono::milliseconds BlockingCallBound();
void SetBlockingCallBound(std::chrono::milliseconds bound);

// Work that may block in the kernel. Shared by its caller and its helper through shared_ptr, so
// a call that returns after its caller gave up still finds itself alive and ends quietly. Run
// must not reach anything of the caller's but through the call object itself.
class BlockingCall {
 public:
  virtual ~BlockingCall() = default;

  // On a helper thread. Long work (a folder walk) calls Step before each system call that may
  // block; the bound then counts from the last step rather than from the start.
  virtual void Run() = 0;

  // True once the caller gave up: long work stops at its next step and returns.
  bool Abandoned() const { return m_abandoned.load(std::memory_order_acquire); }

 protected:
  // Marks progress, and names the folder that the next system call asks (the path as the system
  // writes it) when it differs from the call's key; an empty name keeps the last one. False once
  // the caller gave up.
  bool Step(const std::string& folder = {});

 private:
  friend class BlockingCallRunner;
  friend void RunBlockingCalls(struct BlockingCallSlot* slots, size_t count, void (*before)(void*), void* context);
  std::atomic<unsigned> m_steps{0};
  std::atomic<bool> m_abandoned{false};
  std::atomic<int> m_state{0};  // the runner's: queued, running, done
  std::mutex m_folderGuard;
  std::string m_folder;  // the folder of the running step; the call's key until a step names one
};

enum class CallOutcome {
  Done,      // Run returned within the bound
  TimedOut,  // a step took longer than the bound: the caller let go, the folder is now stuck
  Refused,   // not run: a call on the folder or one above it is still stuck, or no helper
};

// Runs call on a helper thread and waits for it. folder is what it asks, the path as the system
// writes it (translated); a trailing slash is ignored. Refused at once while a call stuck on
// folder, or on a folder above it, has not returned.
CallOutcome RunBlockingCall(const std::string& folder, const std::shared_ptr<BlockingCall>& call);

// One call of a batch.
struct BlockingCallSlot {
  std::string folder;
  std::shared_ptr<BlockingCall> call;
  CallOutcome outcome = CallOutcome::Refused;
};

// Runs count calls at once, each under its own bound, and waits for them all: one hand-over for
// all of them, so that asking N volumes costs about what asking them in a row on this thread
// costs. before, when given, runs on this thread while the helpers work.
void RunBlockingCalls(BlockingCallSlot* slots, size_t count, void (*before)(void*) = nullptr, void* context = nullptr);

// Whether a call on folder (or a folder above it) is stuck now.
bool FolderStuck(const std::string& folder);

// The number of calls that timed out and have not returned yet. A library whose code such a
// call runs must not be unloaded while it is above 0.
size_t StuckBlockingCalls();

}  // namespace mav::platform
