#include "platform/BlockingCall.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <deque>
#include <exception>
#include <set>
#include <thread>
#include <vector>

namespace mav::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A call's life, in BlockingCall::m_state. The helper keeps its reference until it has moved
// the state on from Running, so the object outlives every touch of it there; Released says the
// helper let go, after which only the caller holds it and nothing of the helper remains in it.
enum State : int { kQueued, kRunning, kDone, kReleased, kAbandoned };

constexpr size_t kMostHelpers = 64;
constexpr size_t kParallel = 2;  // helpers that spin for the next calls, and share a batch
// A caller spins this long before it sleeps: asking a volume that answers takes microseconds,
// and sleeping and waking again costs more than that.
constexpr auto kCallerSpin = std::chrono::microseconds(50);
// An idle helper spins this long for the next call before it sleeps, so that the calls of one
// choice of location (the volumes, then the probe) meet an awake helper.
constexpr auto kHelperSpin = std::chrono::microseconds(1000);
// A sleeping caller looks at the calls of a batch at least this often.
constexpr auto kWatchInterval = std::chrono::milliseconds(10);
// A call running this long is not a volume that answers: the calls queued behind it in its
// batch each get a helper of their own, so that many locations on one hung server time out
// together, in one bound, rather than one bound after another.
constexpr auto kSlowCall = std::chrono::milliseconds(20);

std::atomic<long long> g_boundMs{2000};

void Pause() { __builtin_ia32_pause(); }

// Spinning only pays where the caller and a helper run on processors of their own: on one
// processor (taskset, a cgroup of one) a spinning thread keeps the other from running.
bool MaySpin() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1;
}

// The runner's lock: held for a few instructions at a time by callers and helpers that are
// handing calls over, where a sleeping mutex would cost each hand-over a wake-up.
class SpinLock {
 public:
  void lock() {
    while (m_held.exchange(true, std::memory_order_acquire))
      while (m_held.load(std::memory_order_relaxed)) Pause();
  }
  void unlock() { m_held.store(false, std::memory_order_release); }
  void Reset() { m_held.store(false, std::memory_order_relaxed); }

 private:
  std::atomic<bool> m_held{false};
};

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
    std::lock_guard<SpinLock> guard(m_lock);
    for (size_t i = 0; i < count; ++i) {
      BlockingCallSlot& slot = slots[i];
      slot.outcome = CallOutcome::Refused;
      if (!slot.call || StuckLocked(slot.folder)) continue;
      BlockingCall& call = *slot.call;
      call.m_state.store(kQueued, std::memory_order_relaxed);
      call.m_abandoned.store(false, std::memory_order_relaxed);
      {
        // Not running, so no helper holds the guard; it is for the caller's Abandon later.
        std::lock_guard<std::mutex> folderGuard(call.m_folderGuard);
        call.m_folder.assign(slot.folder);
      }
      m_queue.push_back(slot.call);
      queuedSlots[i] = 1;
      ++queued;
    }
    if (queued == 0) return 0;
    m_pending.fetch_add(static_cast<int>(queued), std::memory_order_seq_cst);
    // Two helpers share a batch, so that asking many volumes takes about half as long.
    const size_t wanted = queued < kParallel ? queued : kParallel;
    while (m_idle < wanted && m_helpers < kMostHelpers)
      if (!StartHelperLocked()) break;
    // Sleeping helpers are woken for what the spinning ones will not take at once.
    const int spinning = m_spinning.load(std::memory_order_seq_cst);
    const int more = static_cast<int>(wanted) - spinning;
    if (m_sleeping > 0 && more > 0) WakeLocked(more);
    return queued;
  }

  // Gives up on a call: true when it was still queued or running (it is the helper's now; a
  // running one leaves its folder stuck until it returns), false when it had already finished.
  bool Abandon(BlockingCall& call, bool* wasRunning) {
    std::lock_guard<SpinLock> guard(m_lock);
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
      call.m_folder = FolderKey(call.m_folder);
      m_stuck.insert(call.m_folder);
      m_stuckCount.fetch_add(1, std::memory_order_release);
    }
    // The helper taken by the stuck call is replaced, so the calls queued behind it still run.
    if (m_pending.load(std::memory_order_acquire) > 0) {
      if (m_idle == 0)
        StartHelperLocked();
      else if (m_sleeping > 0)
        WakeLocked(1);
    }
    return true;
  }

  // Helpers enough for that many queued calls to run at once.
  void Spread(size_t calls) {
    std::lock_guard<SpinLock> guard(m_lock);
    while (m_idle < calls && m_helpers < kMostHelpers)
      if (!StartHelperLocked()) break;
    if (m_sleeping > 0) WakeLocked(static_cast<int>(calls));
  }

  bool Stuck(const std::string& folder) {
    if (m_stuckCount.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<SpinLock> guard(m_lock);
    return StuckLocked(folder);
  }

  size_t Outstanding() {
    std::lock_guard<SpinLock> guard(m_lock);
    return m_outstanding;
  }

  // Read by the callers' waits.
  bool m_maySpin = MaySpin();
  std::atomic<int> m_sleepingCallers{0};  // callers in a futex wait for a call of theirs

 private:
  BlockingCallRunner() = default;

  bool StuckLocked(const std::string& folder) const {
    if (m_stuck.empty()) return false;
    const std::string key = FolderKey(folder);
    for (const std::string& stuck : m_stuck)
      if (LiesAtOrBelow(key, stuck)) return true;
    return false;
  }

  void WakeLocked(int helpers) {
    m_wake.fetch_add(1, std::memory_order_release);
    FutexWake(m_wake, helpers);
  }

  bool StartHelperLocked() {
    if (m_helpers >= kMostHelpers) return false;
    try {
      std::thread(&BlockingCallRunner::Serve, this).detach();
    } catch (...) {
      return false;  // no thread: the queued calls time out as queued, nothing is left stuck
    }
    ++m_helpers;
    ++m_idle;
    return true;
  }

  std::shared_ptr<BlockingCall> Take() {
    std::lock_guard<SpinLock> guard(m_lock);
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
      if (m_spinning.fetch_add(1, std::memory_order_seq_cst) < static_cast<int>(kParallel) && m_maySpin) {
        const auto until = Clock::now() + kHelperSpin;
        while (m_pending.load(std::memory_order_acquire) == 0 && Clock::now() < until) Pause();
        m_spinning.fetch_sub(1, std::memory_order_seq_cst);
        if (m_pending.load(std::memory_order_seq_cst) > 0) continue;
      } else {
        m_spinning.fetch_sub(1, std::memory_order_seq_cst);
      }
      const int seen = m_wake.load(std::memory_order_acquire);
      {
        std::lock_guard<SpinLock> guard(m_lock);
        if (!m_queue.empty()) continue;
        ++m_sleeping;
      }
      FutexWait(m_wake, seen, std::chrono::seconds(60));
      std::lock_guard<SpinLock> guard(m_lock);
      --m_sleeping;
    }
  }

  void Serve() {
    std::shared_ptr<BlockingCall> call = Next();
    for (;;) {
      int state = kQueued;
      if (call->m_state.compare_exchange_strong(state, kRunning)) {
        call->Run();
        state = kRunning;
        if (call->m_state.compare_exchange_strong(state, kDone)) {
          // Idle before the caller hears of it, so that its next call finds this helper free
          // rather than starting another. The caller waits for Released and holds its own
          // reference until then; after the store the object may be gone, and only its address
          // reaches the kernel.
          std::atomic<int>* word = &call->m_state;
          call.reset();
          MarkIdle();
          word->store(kReleased, std::memory_order_seq_cst);
          if (m_sleepingCallers.load(std::memory_order_seq_cst) > 0) FutexWake(*word, INT_MAX);
        } else {
          Finished(std::move(call), true);
          MarkIdle();
        }
      } else {
        Finished(std::move(call), false);  // given up while queued: never run
        MarkIdle();
      }
      call = Next();
    }
  }

  void MarkIdle() {
    std::lock_guard<SpinLock> guard(m_lock);
    ++m_idle;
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
    std::lock_guard<SpinLock> guard(m_lock);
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
    m_lock.Reset();
    m_queue.clear();
    m_stuck.clear();
    m_stuckCount.store(0);
    m_pending.store(0);
    m_spinning.store(0);
    m_maySpin = MaySpin();
    m_sleepingCallers.store(0);
    m_helpers = m_idle = m_sleeping = m_outstanding = 0;
  }

  SpinLock m_lock;
  std::deque<std::shared_ptr<BlockingCall>> m_queue;
  std::multiset<std::string> m_stuck;
  std::atomic<size_t> m_stuckCount{0};
  std::atomic<int> m_pending{0};
  std::atomic<int> m_wake{0};
  std::atomic<int> m_spinning{0};  // helpers spinning for the next call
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
  // Each call is watched for progress: it is given up once it has run a whole bound without a
  // step. The watches are kept from call to call on each thread: a choice asks every location.
  struct Watch {
    int state;
    unsigned steps;
    Clock::time_point since;
    bool open;
    std::shared_ptr<BlockingCall> held;  // the caller's own, kept until the helper let go
  };
  thread_local std::vector<Watch> t_watches;
  thread_local std::vector<char> t_queued;
  std::vector<Watch>& watches = t_watches;
  std::vector<char>& queuedSlots = t_queued;
  queuedSlots.assign(count, 0);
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

  const auto bound = BlockingCallBound();
  const auto start = Clock::now();
  watches.resize(count);
  size_t open = 0;
  for (size_t i = 0; i < count; ++i) {
    Watch& watch = watches[i];
    watch.state = kQueued;
    watch.steps = 0;
    watch.since = start;
    watch.open = queuedSlots[i] != 0;
    if (watch.open) {
      watch.held = slots[i].call;
      ++open;
    }
  }
  const auto close = [&](size_t i, CallOutcome outcome) {
    slots[i].outcome = outcome;
    watches[i].open = false;
    watches[i].held.reset();
    --open;
  };

  // Spinning first: a volume that answers does so in microseconds.
  const auto spinUntil = runner.m_maySpin ? start + kCallerSpin : start;
  bool spread = false;
  for (;;) {
    bool allReleased = true;
    for (size_t i = 0; i < count; ++i) {
      if (!watches[i].open) continue;
      if (watches[i].held->m_state.load(std::memory_order_acquire) == kReleased) {
        close(i, CallOutcome::Done);
      } else {
        allReleased = false;
      }
    }
    if (allReleased || Clock::now() >= spinUntil) break;
    Pause();
  }

  while (open > 0) {
    const auto now = Clock::now();
    size_t first = count;
    bool abandonedOne = false;
    bool anyRunning = false;
    bool anySlow = false;
    size_t queuedOpen = 0;
    Clock::time_point nearest = Clock::time_point::max();
    for (size_t i = 0; i < count; ++i) {
      Watch& watch = watches[i];
      if (!watch.open) continue;
      BlockingCall& call = *watch.held;
      const int state = call.m_state.load(std::memory_order_acquire);
      if (state == kReleased) {
        close(i, CallOutcome::Done);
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
          close(i, wasRunning ? CallOutcome::TimedOut : CallOutcome::Refused);
          abandonedOne = abandonedOne || wasRunning;
          continue;
        }
      }
      anyRunning = anyRunning || state != kQueued;
      anySlow = anySlow || (state == kRunning && now - watch.since >= kSlowCall);
      queuedOpen += state == kQueued ? 1 : 0;
      if (first == count) first = i;
      nearest = std::min(nearest, watch.since + bound);
    }
    if (abandonedOne) {
      // A fresh helper takes the calls queued behind the stuck one: their wait starts again.
      for (Watch& watch : watches)
        if (watch.open && watch.state == kQueued) watch.since = now;
      continue;
    }
    if (open == 0) break;
    if (anySlow && queuedOpen > 0 && !spread) {
      runner.Spread(queuedOpen);
      spread = true;
    }
    // While a call of this batch runs, the queued ones wait: it either ends, freeing its
    // helper, or is given up, which starts a fresh one. Queued with none running for a whole
    // bound means no helper could be had.
    if (!anyRunning) {
      bool gaveUp = false;
      for (size_t i = 0; i < count; ++i) {
        Watch& watch = watches[i];
        if (!watch.open || now - watch.since < bound) continue;
        bool wasRunning = false;
        if (!runner.Abandon(*watch.held, &wasRunning)) continue;
        close(i, wasRunning ? CallOutcome::TimedOut : CallOutcome::Refused);
        gaveUp = true;
      }
      if (gaveUp) continue;
    }
    BlockingCall& waited = *watches[first].held;
    runner.m_sleepingCallers.fetch_add(1, std::memory_order_seq_cst);
    const int state = waited.m_state.load(std::memory_order_seq_cst);
    if (state != kReleased) FutexWait(waited.m_state, state, std::min<Clock::duration>(kWatchInterval, nearest - now));
    runner.m_sleepingCallers.fetch_sub(1, std::memory_order_seq_cst);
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

}  // namespace mav::platform
