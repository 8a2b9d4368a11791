#include "platform/BlockingCall.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <deque>
#include <exception>
#include <set>
#include <thread>
#include <vector>

#include "platform/WinError.h"

namespace mav::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A call's life, in BlockingCall::m_state. The helper keeps its reference until it has moved
// the state on from Running, so the object outlives every touch of it there; Released says the
// helper let go, after which only the caller holds it and nothing of the helper remains in it.
enum State : int { kQueued, kRunning, kDone, kReleased, kAbandoned };

constexpr size_t kMostHelpers = 64;
// A caller spins this long before it sleeps: asking a volume that answers takes microseconds,
// and sleeping and waking again costs more than that.
constexpr auto kCallerSpin = std::chrono::microseconds(50);
// An idle helper spins this long for the next call before it sleeps, so that the calls of one
// choice of location (the volumes, then the probe) meet an awake helper.
constexpr auto kHelperSpin = std::chrono::microseconds(1000);
// A sleeping caller looks at the calls of a batch at least this often.
constexpr auto kWatchInterval = std::chrono::milliseconds(10);

std::atomic<long long> g_boundMs{2000};

void Pause() { __builtin_ia32_pause(); }

int* FutexWord(std::atomic<int>& word) { return reinterpret_cast<int*>(&word); }

void FutexWait(std::atomic<int>& word, int expected, Clock::duration timeout) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  if (ns <= 0) return;
  timespec relative{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_PRIVATE, expected, &relative, nullptr, 0);
}

void FutexWake(std::atomic<int>& word, int count) {
  syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// Folders are compared by components: "/a/b" lies below "/a", "/ab" does not.
std::string FolderKey(const std::string& folder) {
  std::string key = folder;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

bool LiesAtOrBelow(const std::string& folder, const std::string& above) {
  if (folder.compare(0, above.size(), above) != 0) return false;
  return folder.size() == above.size() || above == "/" || folder[above.size()] == '/';
}

}  // namespace

// The helpers and what they share: one queue of calls, the stuck folders, and the counts. Made
// once and never destroyed, so that no exit waits for a helper stuck in the kernel.
class BlockingCallRunner {
 public:
  static BlockingCallRunner& Instance() {
    static BlockingCallRunner* runner = [] {
      auto* made = new BlockingCallRunner;  // NOLINT(cppcoreguidelines-owning-memory): lives as long as the process
      pthread_atfork([] { Instance().m_lock.lock(); }, [] { Instance().m_lock.unlock(); },
                     [] { Instance().AfterForkInChild(); });
      return made;
    }();
    return *runner;
  }

  // Queues the calls that may run, marks them in queuedSlots and returns how many; the others
  // are Refused.
  size_t Submit(BlockingCallSlot* slots, size_t count, char* queuedSlots) {
    size_t queued = 0;
    std::lock_guard<std::mutex> guard(m_lock);
    for (size_t i = 0; i < count; ++i) {
      BlockingCallSlot& slot = slots[i];
      slot.outcome = CallOutcome::Refused;
      if (!slot.call || StuckLocked(FolderKey(slot.folder))) continue;
      BlockingCall& call = *slot.call;
      call.m_state.store(kQueued, std::memory_order_relaxed);
      call.m_abandoned.store(false, std::memory_order_relaxed);
      {
        std::lock_guard<std::mutex> folderGuard(call.m_folderGuard);
        call.m_folder = FolderKey(slot.folder);
      }
      m_queue.push_back(slot.call);
      queuedSlots[i] = 1;
      ++queued;
    }
    if (queued == 0) return 0;
    m_pending.fetch_add(static_cast<int>(queued), std::memory_order_release);
    if (m_idle == 0) StartHelperLocked();
    if (m_sleeping > 0) {
      m_wake.fetch_add(1, std::memory_order_release);
      FutexWake(m_wake, 1);
    }
    return queued;
  }

  // Gives up on a call: true when it was still queued or running (it is the helper's now; a
  // running one leaves its folder stuck until it returns), false when it had already finished.
  bool Abandon(BlockingCall& call, bool* wasRunning) {
    std::lock_guard<std::mutex> guard(m_lock);
    int state = kQueued;
    if (!call.m_state.compare_exchange_strong(state, kAbandoned)) {
      state = kRunning;
      if (!call.m_state.compare_exchange_strong(state, kAbandoned)) return false;
      *wasRunning = true;
    } else {
      *wasRunning = false;
    }
    call.m_abandoned.store(true, std::memory_order_release);
    ++m_outstanding;
    if (*wasRunning) {
      std::lock_guard<std::mutex> folderGuard(call.m_folderGuard);
      m_stuck.insert(call.m_folder);
      m_stuckCount.fetch_add(1, std::memory_order_release);
    }
    // The helper taken by the stuck call is replaced, so the calls queued behind it still run.
    if (m_pending.load(std::memory_order_acquire) > 0 && m_idle == 0) StartHelperLocked();
    return true;
  }

  bool Stuck(const std::string& folder) {
    if (m_stuckCount.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    return StuckLocked(FolderKey(folder));
  }

  size_t Outstanding() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_outstanding;
  }

 private:
  BlockingCallRunner() = default;

  bool StuckLocked(const std::string& key) const {
    if (m_stuck.empty()) return false;
    for (const std::string& stuck : m_stuck)
      if (LiesAtOrBelow(key, stuck)) return true;
    return false;
  }

  void StartHelperLocked() {
    if (m_helpers >= kMostHelpers) return;
    try {
      std::thread(&BlockingCallRunner::Serve, this).detach();
    } catch (...) {
      return;  // no thread: the queued calls time out as queued, nothing is left stuck
    }
    ++m_helpers;
    ++m_idle;
  }

  std::shared_ptr<BlockingCall> Take() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_queue.empty()) return nullptr;
    std::shared_ptr<BlockingCall> call = std::move(m_queue.front());
    m_queue.pop_front();
    m_pending.fetch_sub(1, std::memory_order_release);
    --m_idle;
    return call;
  }

  // Waits for a call: spins a while when no other helper spins, then sleeps.
  std::shared_ptr<BlockingCall> Next() {
    for (;;) {
      if (m_pending.load(std::memory_order_acquire) > 0)
        if (auto call = Take()) return call;
      bool spinner = false;
      if (m_spinning.compare_exchange_strong(spinner, true)) {
        const auto until = Clock::now() + kHelperSpin;
        while (m_pending.load(std::memory_order_acquire) == 0 && Clock::now() < until) Pause();
        m_spinning.store(false, std::memory_order_release);
        if (m_pending.load(std::memory_order_acquire) > 0) continue;
      }
      const int seen = m_wake.load(std::memory_order_acquire);
      {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_queue.empty()) continue;
        ++m_sleeping;
      }
      FutexWait(m_wake, seen, std::chrono::seconds(60));
      std::lock_guard<std::mutex> guard(m_lock);
      --m_sleeping;
    }
  }

  void Serve() {
    for (;;) {
      std::shared_ptr<BlockingCall> call = Next();
      int state = kQueued;
      if (call->m_state.compare_exchange_strong(state, kRunning)) {
        call->Run();
        state = kRunning;
        if (call->m_state.compare_exchange_strong(state, kDone)) {
          // The caller waits for Released and holds its own reference until then.
          BlockingCall* raw = call.get();
          call.reset();
          raw->m_state.store(kReleased, std::memory_order_release);
          FutexWake(raw->m_state, INT_MAX);
        } else {
          Finished(std::move(call), true);
        }
      } else {
        Finished(std::move(call), false);  // given up while queued: never run
      }
      std::lock_guard<std::mutex> guard(m_lock);
      ++m_idle;
    }
  }

  // An abandoned call is the helper's to end: its folder answers again, and the library whose
  // code it is may be unloaded once the reference is gone.
  void Finished(std::shared_ptr<BlockingCall> call, bool ran) {
    std::string folder;
    if (ran) {
      std::lock_guard<std::mutex> folderGuard(call->m_folderGuard);
      folder = call->m_folder;
    }
    call.reset();
    std::lock_guard<std::mutex> guard(m_lock);
    if (ran) {
      auto stuck = m_stuck.find(folder);
      if (stuck != m_stuck.end()) m_stuck.erase(stuck);
      m_stuckCount.fetch_sub(1, std::memory_order_release);
    }
    --m_outstanding;
  }

  // A child of fork has none of the helpers: it starts without them, and what was stuck in
  // the parent is not stuck in the child.
  void AfterForkInChild() {
    new (&m_lock) std::mutex;
    m_queue.clear();
    m_stuck.clear();
    m_stuckCount.store(0);
    m_pending.store(0);
    m_spinning.store(false);
    m_helpers = m_idle = m_sleeping = m_outstanding = 0;
  }

  std::mutex m_lock;
  std::deque<std::shared_ptr<BlockingCall>> m_queue;
  std::multiset<std::string> m_stuck;
  std::atomic<size_t> m_stuckCount{0};
  std::atomic<int> m_pending{0};
  std::atomic<int> m_wake{0};
  std::atomic<bool> m_spinning{false};
  size_t m_helpers = 0;
  size_t m_idle = 0;  // helpers not running a call
  size_t m_sleeping = 0;
  size_t m_outstanding = 0;  // abandoned calls the helpers still hold
};

std::chrono::milliseconds BlockingCallBound() { return std::chrono::milliseconds(g_boundMs.load()); }
void SetBlockingCallBound(std::chrono::milliseconds bound) { g_boundMs.store(bound.count()); }

bool BlockingCall::Step(const std::string& folder) {
  m_steps.fetch_add(1, std::memory_order_relaxed);
  if (!folder.empty()) {
    std::lock_guard<std::mutex> guard(m_folderGuard);
    m_folder = FolderKey(folder);
  }
  return !Abandoned();
}

void RunBlockingCalls(BlockingCallSlot* slots, size_t count, void (*before)(void*), void* context) {
  BlockingCallRunner& runner = BlockingCallRunner::Instance();
  std::vector<char> queuedSlots(count, 0);
  const size_t queued = runner.Submit(slots, count, queuedSlots.data());
  // What before throws waits for the calls: they must not outlive the caller's references.
  std::exception_ptr thrown;
  if (before) {
    try {
      before(context);
    } catch (...) {
      thrown = std::current_exception();
    }
  }
  if (queued == 0) {
    if (thrown) std::rethrow_exception(thrown);
    return;
  }

  // Each call is watched for progress: it is given up once it has been running (or waiting in
  // the queue) a whole bound without a step.
  struct Watch {
    int state;
    unsigned steps;
    Clock::time_point since;
    bool open;
  };
  const auto bound = BlockingCallBound();
  const auto start = Clock::now();
  std::vector<Watch> watches(count, Watch{kQueued, 0, start, false});
  // The callers' references, kept until the helper has let go, so the helper never ends an
  // object whose code may belong to a library its caller is about to unload.
  std::vector<std::shared_ptr<BlockingCall>> held(count);
  size_t open = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!queuedSlots[i]) continue;
    watches[i].open = true;
    held[i] = slots[i].call;
    ++open;
  }

  const auto spinUntil = start + kCallerSpin;
  while (open > 0) {
    const auto now = Clock::now();
    size_t first = count;
    bool abandonedOne = false;
    Clock::time_point nearest = Clock::time_point::max();
    for (size_t i = 0; i < count; ++i) {
      Watch& watch = watches[i];
      if (!watch.open) continue;
      BlockingCall& call = *held[i];
      const int state = call.m_state.load(std::memory_order_acquire);
      if (state == kReleased) {
        slots[i].outcome = CallOutcome::Done;
        watch.open = false;
        held[i].reset();
        --open;
        continue;
      }
      const unsigned steps = call.m_steps.load(std::memory_order_relaxed);
      if (state != watch.state || steps != watch.steps) {
        watch.state = state;
        watch.steps = steps;
        watch.since = now;
      }
      if (state == kRunning && now - watch.since >= bound) {
        bool wasRunning = false;
        if (runner.Abandon(call, &wasRunning)) {
          slots[i].outcome = wasRunning ? CallOutcome::TimedOut : CallOutcome::Refused;
          watch.open = false;
          held[i].reset();
          --open;
          abandonedOne = abandonedOne || wasRunning;
          continue;
        }
      }
      if (first == count) first = i;
      nearest = std::min(nearest, watch.since + bound);
    }
    if (abandonedOne) {
      // A fresh helper takes the calls queued behind the stuck one: their wait starts again.
      for (Watch& watch : watches)
        if (watch.open && watch.state == kQueued) watch.since = now;
      continue;
    }
    // While a call of this batch runs, the queued ones wait: it either ends, freeing its
    // helper, or is given up, which starts a fresh one.
    bool anyRunning = false;
    for (size_t i = 0; i < count; ++i) anyRunning = anyRunning || (watches[i].open && watches[i].state != kQueued);
    bool gaveUpQueued = false;
    for (size_t i = 0; i < count && !anyRunning; ++i) {
      Watch& watch = watches[i];
      if (!watch.open || watch.state != kQueued || now - watch.since < bound) continue;
      bool wasRunning = false;
      if (!runner.Abandon(*held[i], &wasRunning)) continue;
      slots[i].outcome = wasRunning ? CallOutcome::TimedOut : CallOutcome::Refused;
      watch.open = false;
      held[i].reset();
      --open;
      gaveUpQueued = true;
    }
    if (gaveUpQueued) continue;
    if (open == 0) break;
    if (now < spinUntil) {
      Pause();
      continue;
    }
    BlockingCall& waited = *held[first];
    const int state = waited.m_state.load(std::memory_order_acquire);
    if (state == kReleased) continue;
    const auto timeout = std::min<Clock::duration>(kWatchInterval, nearest - now);
    FutexWait(waited.m_state, state, timeout);
  }
  if (thrown) std::rethrow_exception(thrown);
}

CallOutcome RunBlockingCall(const std::string& folder, const std::shared_ptr<BlockingCall>& call) {
  BlockingCallSlot slot{folder, call, CallOutcome::Refused};
  RunBlockingCalls(&slot, 1);
  return slot.outcome;
}

bool FolderStuck(const std::string& folder) { return BlockingCallRunner::Instance().Stuck(folder); }
size_t StuckBlockingCalls() { return BlockingCallRunner::Instance().Outstanding(); }
void SetLastErrorTimedOut() { SetLastError(ERROR_TIMEOUT); }

}  // namespace mav::platform
