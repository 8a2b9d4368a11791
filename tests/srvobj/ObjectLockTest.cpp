// The object lock: one re-entrant critical section per object, held by a method for its whole
// run and left on every way out, a raised error included.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "SrvObjTestSupport.h"
#include "TestProbe.h"

namespace mav::test {
namespace {

using ObjectLockTest = SrvObjTest;

struct Nested {
  ITestProbe* probe;
  int depth = 0;
};

// Calls RunLocked again from inside the locked call, so the thread asks for a lock it already
// holds. depth goes 1, 2, 3, and the third call returns without going deeper. A lock that was not
// re-entrant would not let the second call in.
void Recurse(void* context) {
  auto* nested = static_cast<Nested*>(context);
  if (++nested->depth < 3) {
    EXPECT_EQ(nested->probe->RunLocked(&Recurse, nested, FALSE), S_OK);
  }
}

TEST_F(ObjectLockTest, IsReentrantForTheThreadThatHoldsIt) {
  CComPtr<ITestProbe> probe;
  ASSERT_EQ(CTestProbe::CreateInstance(&probe), S_OK);
  Nested nested{probe};
  EXPECT_EQ(probe->RunLocked(&Recurse, &nested, FALSE), S_OK);
  EXPECT_EQ(nested.depth, 3);
}

// entered is set from inside the lock, so whoever waits on it knows the lock is held; leave then
// keeps it held until the test sets the promise behind it.
struct Holder {
  std::promise<void> entered;
  std::shared_future<void> leave;
};

void Hold(void* context) {
  auto* holder = static_cast<Holder*>(context);
  holder->entered.set_value();
  holder->leave.wait();
}

void Mark(void* context) { static_cast<std::atomic<bool>*>(context)->store(true); }

TEST_F(ObjectLockTest, KeepsOtherThreadsOutUntilTheMethodReturns) {
  CComPtr<ITestProbe> probe;
  ASSERT_EQ(CTestProbe::CreateInstance(&probe), S_OK);
  std::promise<void> leave;
  Holder holder{{}, leave.get_future().share()};
  std::future<void> entered = holder.entered.get_future();
  std::thread first([&] { EXPECT_EQ(probe->RunLocked(&Hold, &holder, FALSE), S_OK); });
  entered.wait();

  std::atomic<bool> secondRan{false};
  std::thread second([&] { EXPECT_EQ(probe->RunLocked(&Mark, &secondRan, FALSE), S_OK); });
  // Gives the second thread time to reach the lock. If it were let in, Mark would set the flag
  // during this wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(secondRan) << "the second call ran while the first held the lock";
  leave.set_value();
  first.join();
  second.join();
  EXPECT_TRUE(secondRan);

  // Another object has a lock of its own.
  CComPtr<ITestProbe> other;
  ASSERT_EQ(CTestProbe::CreateInstance(&other), S_OK);
  // A promise can be set just once, so the second round needs a new pair.
  std::promise<void> leaveAgain;
  Holder holderAgain{{}, leaveAgain.get_future().share()};
  std::future<void> enteredAgain = holderAgain.entered.get_future();
  std::thread holding([&] { EXPECT_EQ(probe->RunLocked(&Hold, &holderAgain, FALSE), S_OK); });
  enteredAgain.wait();
  std::atomic<bool> otherRan{false};
  // Runs on the test's own thread while probe's lock is held. With one lock for both objects it
  // would never return, since leaveAgain is set further down.
  EXPECT_EQ(other->RunLocked(&Mark, &otherRan, FALSE), S_OK);
  EXPECT_TRUE(otherRan);
  leaveAgain.set_value();
  holding.join();
}

void Nothing(void*) {}

TEST_F(ObjectLockTest, IsLeftWhenTheMethodRaises) {
  CComPtr<ITestProbe> probe;
  ASSERT_EQ(CTestProbe::CreateInstance(&probe), S_OK);
  EXPECT_EQ(probe->RunLocked(&Nothing, nullptr, TRUE), E_FAIL);
  std::atomic<bool> ran{false};
  // Has to be another thread: the lock is re-entrant, so this thread would get in even if the
  // raise had left it held.
  std::thread other([&] { EXPECT_EQ(probe->RunLocked(&Mark, &ran, FALSE), S_OK); });
  other.join();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace mav::test
