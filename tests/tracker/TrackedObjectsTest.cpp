// The module's server objects and the real tracker together: what a host reads at exit is
// what is still alive. Each case runs in a process of its own, since the process context
// keeps its tracker for the life of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TrackerTestSupport.h"
#include "platform/ComRuntime.h"
#include "storage/MavStorageLocationSet.h"
#include "support/TestSupport.h"

namespace mav::test {
namespace {

// An outer object for one aggregated location set; it releases the set with its last reference.
class Outer final : public IUnknown {
 public:
  // Passes this object as the controlling outer and asks for IUnknown, the one interface COM
  // allows when aggregating. What comes back is the set's own inner IUnknown, the reference that
  // Release later gives up.
  HRESULT Build() {
    return CMavStorageLocationSet::CreateInstance(this, IID_IUnknown, reinterpret_cast<void**>(&m_inner));
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    // The outer answers for IUnknown itself, so that the aggregate has a single identity; other
    // interfaces come from the set.
    if (riid == IID_IUnknown) {
      AddRef();
      *object = static_cast<IUnknown*>(this);
      return S_OK;
    }
    return m_inner->QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_count; }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG count = --m_count;
    if (count == 0) {
      // While the inner object is torn down it may take and drop references on its outer. Starting
      // again from 1, such a pair goes to 2 and back to 1, so it cannot reach 0 and delete this
      // object a second time.
      m_count = 1;
      if (m_inner) m_inner->Release();
      delete this;
    }
    return static_cast<ULONG>(count);
  }

 private:
  ~Outer() = default;
  std::atomic<LONG> m_count{1};
  IUnknown* m_inner = nullptr;
};

void StartInChild(const char* tracking) {
  // Comes before any object is made, because the process context keeps its tracker once it has
  // one.
  ApplyTrackingRole(tracking);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  ASSERT_EQ(RegisterTrackerLibrary(), S_OK);
}

CComPtr<IMavStorageLocationSet> NewSet() {
  CComPtr<IMavStorageLocationSet> set;
  EXPECT_EQ(CMavStorageLocationSet::CreateInstance(&set), S_OK);
  return set;
}

// The parent run skips the branch, starts this same test again with the role "child" and checks
// only the exit code; the child does the real work.
TEST(TrackedObjectsTest, TheHostSeesWhatIsStillAlive) {
  if (ChildRole() == "child") {
    StartInChild("1");
    CComPtr<IMavSrvObjTracker> host = NewTracker();
    ASSERT_TRUE(host);
    EXPECT_TRUE(LiveObjects(host).empty());

    CComPtr<IMavStorageLocationSet> first = NewSet();
    CComPtr<IMavStorageLocationSet> second = NewSet();
    auto* outer = new Outer;
    ASSERT_EQ(outer->Build(), S_OK);
    const std::u16string kSet = u"CMavStorageLocationSet";
    // Two sets are held directly and the third lives inside the outer object, so an aggregated set
    // is tracked under the same name.
    EXPECT_EQ(LiveObjects(host), (std::vector<std::u16string>{kSet, kSet, kSet}));
    ULONG count = 0;
    ASSERT_EQ(host->GetObjectCount(&count), S_OK);
    EXPECT_EQ(count, 3u);

    first.Release();
    // Drops the outer's only reference, which releases the set inside it. With first gone as well,
    // one of the three is left.
    outer->Release();
    EXPECT_EQ(LiveObjects(host), (std::vector<std::u16string>{kSet}));
    second.Release();
    EXPECT_TRUE(LiveObjects(host).empty());
    return;
  }
  EXPECT_EQ(RunChild(CurrentTestName(), "child"), 0);
}

TEST(TrackedObjectsTest, WithTrackingOffNothingIsKept) {
  if (ChildRole() == "child") {
    StartInChild("unset");
    CComPtr<IMavSrvObjTracker> host = NewTracker();
    ASSERT_TRUE(host);
    // The set must still be made with tracking off; it just does not show up in the host's list.
    CComPtr<IMavStorageLocationSet> set = NewSet();
    ASSERT_TRUE(set);
    EXPECT_TRUE(LiveObjects(host).empty());
    return;
  }
  EXPECT_EQ(RunChild(CurrentTestName(), "child"), 0);
}

TEST(TrackedObjectsTest, ReportsWhileObjectsComeAndGoOnOtherThreads) {
  if (ChildRole() == "child") {
    StartInChild("1");
    CComPtr<IMavSrvObjTracker> host = NewTracker();
    ASSERT_TRUE(host);
    // Held for the whole test, so that a report is never rightly empty, however the other threads'
    // sets come and go.
    CComPtr<IMavStorageLocationSet> kept = NewSet();
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    // Six threads make and release 300 sets each, 1800 in all, while the reporter reads the list.
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([] {
        for (int i = 0; i < 300; ++i) {
          CComPtr<IMavStorageLocationSet> set = NewSet();
          ULONG count = 0;
          EXPECT_EQ(set->GetCount(&count), S_OK);
        }
      });
    }
    std::thread reporter([&] {
      while (!done) {
        std::vector<std::u16string> names = LiveObjects(host);
        // A failed ASSERT here returns only from the lambda, which ends the reporter, so the join
        // below still completes.
        ASSERT_FALSE(names.empty()) << "the kept set is always there";
        for (const std::u16string& name : names) ASSERT_EQ(name, u"CMavStorageLocationSet");
      }
    });
    for (std::thread& thread : threads) thread.join();
    // Set only after the workers have been joined, so the reporter keeps reading until the last of
    // their sets is released.
    done = true;
    reporter.join();
    // The workers' sets went out of scope before the joins, so anything beyond the kept one would
    // be a stale entry.
    EXPECT_EQ(LiveObjects(host), (std::vector<std::u16string>{u"CMavStorageLocationSet"}));
    return;
  }
  EXPECT_EQ(RunChild(CurrentTestName(), "child"), 0);
}

}  // namespace
}  // namespace mav::test
