// The process context: built by the first object, connected to the tracker once, quiet after
// the exit handlers, and harmless when there is no tracker. Every case runs in a child process
// of its own, since a context lives as long as its process.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "SrvObjTestSupport.h"
#include "srvobj/ExitRegistration.h"
#include "srvobj/MavContext.h"
#include "srvobj/ModuleLock.h"
#include "storage/MavStorageLocationSet.h"
#include "support/AppLogRecorder.h"
#include "support/TestSupport.h"

namespace mav::test {
namespace {

// Checks the life of the process-wide context: how often it is built, when it looks for a tracker,
// and what it does once its exit handler has run. The parent run of a test starts a child and
// expects exit code 0, while the branch chosen by ChildRole does the real work there. Creating a
// location set is enough to build the context, so a test that replaces the exit registrar or wants
// the tracker found at once has to arrange that before its first set.
constexpr char16_t kTrackerExpression[] = u"m_pObjTracker.CoCreateInstance( __uuidof( MavSrvObjTracker ) )";
// Compared character for character with the recorded expression, in which S_OK and E_FAIL appear
// written out as casts.
constexpr char16_t kExitExpression[] =
    u"atexit( &CMavContext::OnProcessExit ) == 0 ? ((HRESULT)0L) : ((HRESULT)0x80004005L)";

std::atomic<int> g_registrations{0};
// Null until a test stores the registrar it replaced, which has to happen before CountingRegistrar
// is called.
mav::srvobj::ExitRegistrar g_realRegistrar = nullptr;

// Passes the handler on after counting it, so the context's exit handler is still registered and
// the caller gets the real result.
int CountingRegistrar(mav::srvobj::ExitHandler handler) {
  ++g_registrations;
  return g_realRegistrar(handler);
}

// Any result other than 0 counts as a refusal, as with atexit.
int RefusingRegistrar(mav::srvobj::ExitHandler) { return -1; }

void StartCom() { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }

CComPtr<IMavStorageLocationSet> NewSet() {
  CComPtr<IMavStorageLocationSet> set;
  EXPECT_EQ(CMavStorageLocationSet::CreateInstance(&set), S_OK);
  return set;
}

void ExpectTrackerRaises(const std::vector<RaiseRecorder::Raise>& raises, size_t count, HRESULT result) {
  ASSERT_EQ(raises.size(), count);
  for (const RaiseRecorder::Raise& raise : raises) {
    EXPECT_EQ(raise.file, u"MavContext");
    // The same number stands in the log text expected further down, so the two have to change
    // together.
    EXPECT_EQ(raise.line, 164);
    EXPECT_EQ(raise.expression, kTrackerExpression);
    EXPECT_EQ(raise.result, result);
  }
}

TEST(ProcessContextTest, TheFirstObjectCreatesTheContextAndTheTrackerOnce) {
  if (ChildRole() == "child") {
    g_realRegistrar = mav::srvobj::SetExitRegistrar(&CountingRegistrar);
    StartCom();
    RecordingTracker::Install();
    RecordingTracker::Instance().SetEnabled(true);
    std::vector<CComPtr<IMavStorageLocationSet>> sets;
    for (int i = 0; i < 5; ++i) sets.push_back(NewSet());
    // Building a context registers one exit handler, so the number of registrations stands for the
    // number of contexts.
    EXPECT_EQ(g_registrations, 1) << "one context";
    EXPECT_EQ(RecordingTracker::Instance().Creations(), 1) << "one tracker";
    EXPECT_EQ(RecordingTracker::Instance().Adds().size(), 5u);
    CMavContext* context = CMavContext::Instance();
    EXPECT_EQ(CMavContext::Instance(), context);
    EXPECT_EQ(context->GetObjTracker(), context->GetObjTracker());
    sets.clear();
    EXPECT_EQ(RecordingTracker::Instance().Removes().size(), 5u);
    EXPECT_EQ(RecordingTracker::Instance().Creations(), 1);
    return;
  }
  EXPECT_EQ(RunChild(CurrentTestName(), "child"), 0);
}

TEST(ProcessContextTest, ThreadsCreatingTheFirstObjectsAtOnceEndWithOneContextAndOneTracker) {
  constexpr int kThreads = 16;
  if (ChildRole() == "child") {
    StartCom();
    RecordingTracker::Install();
    RecordingTracker::Instance().SetEnabled(true);
    std::atomic<int> waiting{0};
    std::vector<CComPtr<IMavStorageLocationSet>> sets(kThreads);
    std::vector<CMavContext*> contexts(kThreads);
    std::vector<std::thread> threads;
    // Each thread writes its own slot of vectors sized beforehand, so the results need no lock and
    // can be read after the joins.
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // Each thread reports in and then spins until all 16 have done so, which makes the first
        // creations overlap as closely as possible.
        ++waiting;
        while (waiting.load() < kThreads) std::this_thread::yield();
        sets[i] = NewSet();
        contexts[i] = CMavContext::Instance();
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (CMavContext* context : contexts) EXPECT_EQ(context, contexts[0]);
    EXPECT_EQ(RecordingTracker::Instance().Creations(), 1);
    EXPECT_EQ(RecordingTracker::Instance().Adds().size(), static_cast<size_t>(kThreads));
    sets.clear();
    EXPECT_EQ(RecordingTracker::Instance().Removes().size(), static_cast<size_t>(kThreads));
    return;
  }
  // The race depends on timing, so it is run four times. Each run needs a new process, because the
  // context would already exist in a second round within the same one.
  for (int run = 0; run < 4; ++run) EXPECT_EQ(RunChild(CurrentTestName(), "child"), 0) << "run " << run;
}

TEST(ProcessContextTest, WithoutATrackerObjectsComeAndGoAndEachCheckTriesAgain) {
  if (ChildRole() == "child") {
    RecordingAppLog log;
    ScopedAppLog scopedLog(&log);
    LONG locks = mav::srvobj::ModuleLockCount();
    {
      // COM not started on this thread: the tracker cannot even be looked for.
      RaiseRecorder raises;
      CComPtr<IMavStorageLocationSet> set = NewSet();
      ASSERT_TRUE(set);
      set.Release();
      // Two raises for one set: the check at construction looks for the tracker and fails, and the
      // check at destruction tries again.
      ExpectTrackerRaises(raises.Raises(), 2, CO_E_NOTINITIALIZED);
    }
    StartCom();
    {
      // No tracker registered on the machine.
      RaiseRecorder raises;
      CComPtr<IMavStorageLocationSet> set = NewSet();
      ASSERT_TRUE(set);
      StorageLocation location{SysAllocString(u"E:"), 3};
      EXPECT_EQ(set->SetStorageLocation(&location), S_OK);
      SysFreeString(location.path);
      set.Release();
      ExpectTrackerRaises(raises.Raises(), 2, REGDB_E_CLASSNOTREG);
    }
    EXPECT_EQ(mav::srvobj::ModuleLockCount(), locks);
    std::vector<RecordingAppLog::Entry> lines = log.Entries();
    ASSERT_EQ(lines.size(), 4u) << "one diagnostic line per failed attempt";
    // The two blocks each leave two lines, so index 3 is the destruction of the second set, and
    // its code is REGDB_E_CLASSNOTREG.
    EXPECT_EQ(lines[3].text, u"MavContext(164): exception  -> 0x80040154\r\n");

    // A tracker that appears later is found by the next check.
    RecordingTracker::Install();
    RecordingTracker::Instance().SetEnabled(true);
    CComPtr<IMavStorageLocationSet> set = NewSet();
    EXPECT_EQ(RecordingTracker::Instance().Creations(), 1);
    EXPECT_EQ(RecordingTracker::Instance().Adds().size(), 1u);
    return;
  }
  EXPECT_EQ(RunChild(CurrentTestName(), "child"), 0);
}

TEST(ProcessContextTest, ARefusedExitHandlerFailsTheCreationThatBuildsTheContext) {
  if (ChildRole() == "child") {
    StartCom();
    RecordingTracker::Install();
    RecordingTracker::Instance().SetEnabled(true);
    LONG locks = mav::srvobj::ModuleLockCount();
    mav::srvobj::SetExitRegistrar(&RefusingRegistrar);
    {
      RaiseRecorder raises;
      // Starts as a non-null pointer, so the null expected below proves that the failed creation
      // cleared the output.
      void* object = &object;
      EXPECT_EQ(CMavStorageLocationSet::CreateInstance(nullptr, IID_IMavStorageLocationSet, &object), E_OUTOFMEMORY);
      EXPECT_EQ(object, nullptr);
      std::vector<RaiseRecorder::Raise> seen = raises.Raises();
      ASSERT_FALSE(seen.empty());
      for (const RaiseRecorder::Raise& raise : seen) {
        EXPECT_EQ(raise.file, u"MavContext");
        EXPECT_EQ(raise.line, 43);
        EXPECT_EQ(raise.expression, kExitExpression);
        EXPECT_EQ(raise.result, E_FAIL);
      }
    }
    // The refusal stops the context before it looks for a tracker, although one is installed and
    // enabled.
    EXPECT_EQ(RecordingTracker::Instance().Creations(), 0);
    EXPECT_TRUE(RecordingTracker::Instance().Calls().empty());
    EXPECT_EQ(mav::srvobj::ModuleLockCount(), locks);

    // Nothing was kept: the next creation builds the context.
    mav::srvobj::SetExitRegistrar(nullptr);
    CComPtr<IMavStorageLocationSet> set = NewSet();
    ASSERT_TRUE(set);
    EXPECT_EQ(RecordingTracker::Instance().Adds().size(), 1u);
    return;
  }
  EXPECT_EQ(RunChild(CurrentTestName(), "child"), 0);
}

TEST(ProcessContextTest, AfterOnProcessExitNothingIsTracked) {
  if (ChildRole() == "child") {
    StartCom();
    RecordingTracker::Install();
    RecordingTracker& tracker = RecordingTracker::Instance();
    tracker.SetEnabled(true);
    CComPtr<IMavStorageLocationSet> before = NewSet();
    ASSERT_EQ(tracker.Adds().size(), 1u);

    CMavContext::OnProcessExit();
    // Taken after the exit call as the baseline. With tracking still active, releasing the first
    // set and then creating and releasing the second would add three checks.
    int checks = tracker.Checks();
    before.Release();
    CComPtr<IMavStorageLocationSet> after = NewSet();
    ASSERT_TRUE(after);
    after.Release();
    EXPECT_EQ(tracker.Checks(), checks) << "the tracker is not asked any more";
    EXPECT_EQ(tracker.Adds().size(), 1u);
    // The first set was announced before the exit call, yet its release afterwards sends no
    // withdrawal.
    EXPECT_TRUE(tracker.Removes().empty());
    EXPECT_FALSE(CMavContext::Instance()->IsObjTrackingEnabled());
    EXPECT_NE(CMavContext::Instance()->GetObjTracker(), nullptr) << "the tracker is still there";
    return;
  }
  EXPECT_EQ(RunChild(CurrentTestName(), "child"), 0);
}

std::atomic<bool> g_childPassed{false};

// Runs after the context's exit handler, which was registered after this one.
void CheckTrackingStoppedAtExit() {
  // The count is read before and after the question, so a context that answers false but still
  // asks the tracker is caught as well.
  int checks = RecordingTracker::Instance().Checks();
  bool tracked = CMavContext::Instance()->IsObjTrackingEnabled();
  // Ends the process at once with a code of its own, since calling exit again from an exit handler
  // is undefined. The parent expects 0, so 7 reports a failure.
  _exit(g_childPassed && !tracked && RecordingTracker::Instance().Checks() == checks ? 0 : 7);
}

TEST(ProcessContextTest, TheExitHandlerRunsWhenTheProcessEnds) {
  if (ChildRole() == "child") {
    StartCom();
    RecordingTracker::Install();
    RecordingTracker::Instance().SetEnabled(true);
    // Has to come before the first set. Exit handlers run in reverse order of registration, so the
    // context's handler, registered while that set is built, runs first; in the other order this
    // check would find tracking still on.
    ASSERT_EQ(std::atexit(&CheckTrackingStoppedAtExit), 0);
    CComPtr<IMavStorageLocationSet> set = NewSet();
    ASSERT_EQ(RecordingTracker::Instance().Adds().size(), 1u);
    EXPECT_TRUE(CMavContext::Instance()->IsObjTrackingEnabled());
    // Saved here because the exit handler replaces the test runner's exit code and must carry
    // earlier failures into its own.
    g_childPassed = !::testing::Test::HasFailure();
    return;
  }
  EXPECT_EQ(RunChild(CurrentTestName(), "child"), 0);
}

}  // namespace
}  // namespace mav::test
