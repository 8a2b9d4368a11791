// Calls on helper threads under a bound: a call that never comes back (a read of a pipe that
// nobody writes, which blocks in the kernel as a dead file system does) lets its caller go at
// the bound, leaves its folder refused at once while it is stuck, and frees it when it returns.
#include "platform/BlockingCall.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using mav::platform::BlockingCall;
using mav::platform::BlockingCallSlot;
using mav::platform::CallOutcome;
using mav::platform::FolderStuck;
using mav::platform::RunBlockingCall;
using mav::platform::RunBlockingCalls;
using mav::platform::StuckBlockingCalls;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = std::chrono::milliseconds(300);
constexpr auto kSlack = std::chrono::milliseconds(100);

// A pipe whose reader blocks until the test writes.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe(m_fds), 0); }
  ~Pipe() {
    close(m_fds[0]);
    close(m_fds[1]);
  }
  int Reader() const { return m_fds[0]; }
  void Answer() { EXPECT_EQ(write(m_fds[1], "x", 1), 1); }

 private:
  int m_fds[2] = {-1, -1};
};

class ReadCall : public BlockingCall {
 public:
  explicit ReadCall(int fd) : m_fd(fd) {}
  void Run() override {
    char byte = 0;
    m_read = read(m_fd, &byte, 1);
  }
  ssize_t m_read = -1;

 private:
  int m_fd;
};

class QuickCall : public BlockingCall {
 public:
  void Run() override { m_ran = true; }
  bool m_ran = false;
};

// Steps every 50 ms for a while: long work that keeps answering.
class SteppingCall : public BlockingCall {
 public:
  void Run() override {
    for (int i = 0; i < 16; ++i) {
      if (!Step()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m_finished = true;
  }
  bool m_finished = false;
};

class BlockingCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_bound = mav::platform::BlockingCallBound();
    mav::platform::SetBlockingCallBound(kBound);
  }
  void TearDown() override { mav::platform::SetBlockingCallBound(m_bound); }

  // Waits (bounded) until no call is stuck any more.
  static bool NothingStuckWithin(std::chrono::milliseconds patience) {
    const auto until = Clock::now() + patience;
    while (StuckBlockingCalls() != 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return StuckBlockingCalls() == 0;
  }

  std::chrono::milliseconds m_bound{};
};

TEST_F(BlockingCallTest, ACallThatAnswersIsDoneAndItsResultsAreThere) {
  auto call = std::make_shared<QuickCall>();
  EXPECT_EQ(RunBlockingCall("/srv/rec1", call), CallOutcome::Done);
  EXPECT_TRUE(call->m_ran);
  EXPECT_EQ(call.use_count(), 1) << "the helper keeps no reference after a call it finished";
}

TEST_F(BlockingCallTest, ACallThatNeverAnswersLetsItsCallerGoAtTheBoundAndItsFolderAnswersAgainWhenItReturns) {
  Pipe pipe;
  auto stuck = std::make_shared<ReadCall>(pipe.Reader());
  const auto start = Clock::now();
  EXPECT_EQ(RunBlockingCall("/srv/hung/", stuck), CallOutcome::TimedOut);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, kBound);
  EXPECT_LT(waited, kBound + kSlack);

  // Stuck: the folder and what lies below it are refused at once, a neighbour is not.
  EXPECT_TRUE(FolderStuck("/srv/hung"));
  EXPECT_TRUE(FolderStuck("/srv/hung/Content/"));
  EXPECT_FALSE(FolderStuck("/srv/hungry"));
  EXPECT_FALSE(FolderStuck("/srv"));
  EXPECT_EQ(StuckBlockingCalls(), 1u);
  auto again = std::make_shared<QuickCall>();
  const auto refusedAt = Clock::now();
  EXPECT_EQ(RunBlockingCall("/srv/hung/Content", again), CallOutcome::Refused);
  EXPECT_LT(Clock::now() - refusedAt, kSlack);
  EXPECT_FALSE(again->m_ran);
  auto neighbour = std::make_shared<QuickCall>();
  EXPECT_EQ(RunBlockingCall("/srv/hungry", neighbour), CallOutcome::Done);

  pipe.Answer();
  ASSERT_TRUE(NothingStuckWithin(std::chrono::seconds(5)));
  EXPECT_FALSE(FolderStuck("/srv/hung"));
  EXPECT_EQ(RunBlockingCall("/srv/hung/Content", again), CallOutcome::Done);
}

TEST_F(BlockingCallTest, ABatchWithOneCallThatNeverAnswersFinishesTheOthersWithinOneBound) {
  Pipe pipe;
  auto first = std::make_shared<QuickCall>();
  auto stuck = std::make_shared<ReadCall>(pipe.Reader());
  auto last = std::make_shared<QuickCall>();
  // The hung one first: the calls queued behind it must still be asked.
  BlockingCallSlot slots[] = {{"/srv/hung", stuck}, {"/srv/a", first}, {"/srv/b", last}};
  std::atomic<bool> beforeRan{false};
  const auto start = Clock::now();
  RunBlockingCalls(
      slots, 3, [](void* context) { static_cast<std::atomic<bool>*>(context)->store(true); }, &beforeRan);
  EXPECT_LT(Clock::now() - start, kBound + kSlack);
  EXPECT_TRUE(beforeRan);
  EXPECT_EQ(slots[0].outcome, CallOutcome::TimedOut);
  EXPECT_EQ(slots[1].outcome, CallOutcome::Done);
  EXPECT_EQ(slots[2].outcome, CallOutcome::Done);
  EXPECT_TRUE(first->m_ran && last->m_ran);
  pipe.Answer();
  EXPECT_TRUE(NothingStuckWithin(std::chrono::seconds(5)));
}

// Many locations on one server that stopped answering: they time out together, in one bound,
// not one bound after another.
TEST_F(BlockingCallTest, ManyCallsThatNeverAnswerInOneBatchTimeOutTogether) {
  Pipe pipe;
  std::vector<BlockingCallSlot> slots;
  for (int i = 0; i < 6; ++i)
    slots.push_back({"/srv/hung" + std::to_string(i), std::make_shared<ReadCall>(pipe.Reader())});
  auto quick = std::make_shared<QuickCall>();
  slots.push_back({"/srv/fine", quick});
  const auto start = Clock::now();
  RunBlockingCalls(slots.data(), slots.size());
  EXPECT_LT(Clock::now() - start, kBound + kSlack);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(slots[i].outcome, CallOutcome::TimedOut) << i;
  EXPECT_EQ(slots[6].outcome, CallOutcome::Done);
  for (int i = 0; i < 6; ++i) pipe.Answer();
  EXPECT_TRUE(NothingStuckWithin(std::chrono::seconds(5)));
}

TEST_F(BlockingCallTest, LongWorkThatKeepsSteppingIsNotGivenUp) {
  auto call = std::make_shared<SteppingCall>();  // 800 ms in all, no step longer than 50 ms
  EXPECT_EQ(RunBlockingCall("/srv/walk", call), CallOutcome::Done);
  EXPECT_TRUE(call->m_finished);
}

TEST_F(BlockingCallTest, AChildOfForkRunsCallsWithoutTheParentsHelpersOrStuckFolders) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a multi-threaded fork";
#endif
  Pipe pipe;
  auto stuck = std::make_shared<ReadCall>(pipe.Reader());
  ASSERT_EQ(RunBlockingCall("/srv/hung", stuck), CallOutcome::TimedOut);
  const pid_t child = fork();
  if (child == 0) {
    auto call = std::make_shared<QuickCall>();
    const bool ok = !FolderStuck("/srv/hung") && RunBlockingCall("/srv/hung", call) == CallOutcome::Done && call->m_ran;
    _exit(ok ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  pipe.Answer();
  EXPECT_TRUE(NothingStuckWithin(std::chrono::seconds(5)));
}

}  // namespace
