// The location set: an ordered list of path and type pairs, each element owning its copy.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SrvObjTestSupport.h"
#include "storage/MavStorageLocationSet.h"
#include "support/FaultInjection.h"
#include "support/TestSupport.h"

namespace mav::test {
namespace {

using Pairs = std::vector<std::pair<std::u16string, LONG>>;

// Exercises one location set through its interface: what an addition accepts, what reads hand
// back, what clearing leaves, and what happens when allocations fail or threads overlap. Each test
// gets a new set after the base fixture has run its own setup, and the set is released before that
// fixture is torn down. Tests add through Add and compare the whole set through Contents, so the
// way Contents stops reading matters to their results.
class LocationSetTest : public SrvObjTest {
 protected:
  void SetUp() override {
    SrvObjTest::SetUp();
    ASSERT_EQ(CMavStorageLocationSet::CreateInstance(&m_set), S_OK);
  }
  void TearDown() override {
    m_set.Release();
    SrvObjTest::TearDown();
  }

  // The BSTR is made with an explicit length, so a NUL inside the path reaches the set instead of
  // cutting the string here.
  HRESULT Add(const std::u16string& path, LONG type) {
    BSTR copy = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    StorageLocation location{copy, type};
    HRESULT hr = m_set->SetStorageLocation(&location);
    SysFreeString(copy);  // the set keeps a copy of its own
    return hr;
  }

  ULONG Count() {
    ULONG count = 12345;
    EXPECT_EQ(m_set->GetCount(&count), S_OK);
    return count;
  }

  // Everything the set holds, read the way callers read it: index 0, 1, ... until a failure.
  Pairs Contents() {
    Pairs pairs;
    StorageLocation location{nullptr, 0};
    // The first result other than S_OK ends the loop, so a failed read looks like the end of the
    // set. Three elements take four calls, index 3 being the one refused.
    for (ULONG index = 0; m_set->GetStorageLocation(index, &location) == S_OK; ++index) {
      pairs.emplace_back(std::u16string(location.path, SysStringLen(location.path)), location.type);
      SysFreeString(location.path);
      location.path = nullptr;
    }
    return pairs;
  }

  CComPtr<IMavStorageLocationSet> m_set;
};

TEST_F(LocationSetTest, ANewSetIsEmpty) {
  EXPECT_EQ(Count(), 0u);
  StorageLocation location{nullptr, 7};
  EXPECT_EQ(m_set->GetStorageLocation(0, &location), E_INVALIDARG);
  EXPECT_EQ(location.path, nullptr);
  EXPECT_EQ(location.type, 7) << "the output is not written on a failure";
  EXPECT_EQ(m_set->GetCount(nullptr), S_OK) << "the count is optional";
}

TEST_F(LocationSetTest, KeepsEveryPathAsGivenInOrder) {
  const Pairs added = {{u"D:\\Video", 1}, {u"D:\\Video", 1},         {u"E:\\Index\\", 2},
                       {u" ", 3},         {u"\\\\server\\share", 0}, {u"F:", -5}};
  for (const auto& [path, type] : added) EXPECT_EQ(Add(path, type), S_OK) << U8(path);
  EXPECT_EQ(Count(), added.size());
  EXPECT_EQ(Contents(), added) << "duplicates, trailing backslashes and blanks are kept, types as given";
}

TEST_F(LocationSetTest, RefusesAMissingOrEmptyPathAndStaysUnchanged) {
  // One element is stored first so the last comparison can tell an untouched set from one that was
  // emptied or added to.
  ASSERT_EQ(Add(u"D:", 3), S_OK);
  EXPECT_EQ(m_set->SetStorageLocation(nullptr), E_INVALIDARG);
  StorageLocation noPath{nullptr, 3};
  EXPECT_EQ(m_set->SetStorageLocation(&noPath), E_INVALIDARG);
  // An empty path arrives as a BSTR of length 0, not as a null pointer, so this is a separate case
  // from the one above.
  EXPECT_EQ(Add(u"", 3), E_INVALIDARG);
  // A path that ends at its first character would be stored empty.
  EXPECT_EQ(Add(std::u16string(u"\0E:", 3), 3), E_INVALIDARG);
  EXPECT_EQ(Contents(), (Pairs{{u"D:", 3}}));
}

TEST_F(LocationSetTest, CopiesAPathUpToItsFirstNul) {
  // Length 9 counts E, the colon, the NUL and the six letters after it; without it the string
  // would end at 2 characters and there would be nothing to cut.
  ASSERT_EQ(Add(std::u16string(u"E:\0hidden", 9), 1), S_OK);
  EXPECT_EQ(Contents(), (Pairs{{u"E:", 1}}));
}

TEST_F(LocationSetTest, GetStorageLocationChecksItsArguments) {
  ASSERT_EQ(Add(u"D:", 3), S_OK);
  EXPECT_EQ(m_set->GetStorageLocation(0, nullptr), E_INVALIDARG);
  StorageLocation location{nullptr, 0};
  EXPECT_EQ(m_set->GetStorageLocation(1, &location), E_INVALIDARG);
  // The largest ULONG would slip past a check that compares index + 1 with the count, since the
  // sum wraps to 0.
  EXPECT_EQ(m_set->GetStorageLocation(0xFFFFFFFFu, &location), E_INVALIDARG);
  EXPECT_EQ(location.path, nullptr);
}

TEST_F(LocationSetTest, EachReadGivesASeparateString) {
  ASSERT_EQ(Add(u"D:\\Video", 3), S_OK);
  StorageLocation first{nullptr, 0};
  StorageLocation second{nullptr, 0};
  ASSERT_EQ(m_set->GetStorageLocation(0, &first), S_OK);
  ASSERT_EQ(m_set->GetStorageLocation(0, &second), S_OK);
  EXPECT_NE(first.path, second.path);
  first.path[0] = u'X';  // the caller's copy is the caller's
  SysFreeString(first.path);
  EXPECT_EQ(std::u16string(second.path), u"D:\\Video");
  SysFreeString(second.path);
  EXPECT_EQ(Contents(), (Pairs{{u"D:\\Video", 3}}));
}

TEST_F(LocationSetTest, ClearEmptiesTheSet) {
  ASSERT_EQ(Add(u"D:", 3), S_OK);
  ASSERT_EQ(Add(u"E:", 3), S_OK);
  EXPECT_EQ(m_set->Clear(), S_OK);
  EXPECT_EQ(Count(), 0u);
  StorageLocation location{nullptr, 0};
  EXPECT_EQ(m_set->GetStorageLocation(0, &location), E_INVALIDARG);
  EXPECT_EQ(m_set->Clear(), S_OK) << "clearing an empty set";
  ASSERT_EQ(Add(u"F:", 1), S_OK);
  EXPECT_EQ(Contents(), (Pairs{{u"F:", 1}}));
}

TEST_F(LocationSetTest, RunningOutOfMemoryWhileAddingLeavesTheSetUnchanged) {
  // Every allocation an addition makes is failed in turn: the path's copy, and the copies of
  // the elements when the array grows.
  for (int elements = 0; elements < 9; ++elements) {
    ASSERT_EQ(m_set->Clear(), S_OK);
    Pairs before;
    for (int i = 0; i < elements; ++i) {
      std::u16string path = u"D:\\Video" + std::u16string(1, static_cast<char16_t>(u'0' + i));
      ASSERT_EQ(Add(path, i), S_OK);
      before.emplace_back(path, i);
    }
    // Allocated before a failure is armed, so the test's own BSTR is not the allocation that
    // fails. The same string is offered on each attempt.
    StorageLocation location{SysAllocString(u"Z:\\New"), 2};
    bool added = false;
    // Attempt n fails the nth allocation: if an addition makes two, n = 1 and n = 2 fail and n = 3
    // succeeds. The limit of 64 ends the loop even if the failure goes on triggering.
    for (int n = 1; !added && n < 64; ++n) {
      HRESULT hr;
      {
        // The block ends the injection before Contents runs, because Contents allocates too.
        FailNthAllocation failure(n);
        hr = m_set->SetStorageLocation(&location);
        if (!failure.Triggered()) {
          EXPECT_EQ(hr, S_OK);
          added = true;
          continue;
        }
      }
      ASSERT_EQ(hr, E_OUTOFMEMORY) << elements << " elements, allocation " << n;
      EXPECT_EQ(Contents(), before) << elements << " elements, allocation " << n;
    }
    SysFreeString(location.path);
    ASSERT_TRUE(added);
    before.emplace_back(u"Z:\\New", 2);
    EXPECT_EQ(Contents(), before);
  }
}

TEST_F(LocationSetTest, RunningOutOfMemoryWhileReadingLeavesTheOutputAlone) {
  ASSERT_EQ(Add(u"D:", 3), S_OK);
  StorageLocation location{nullptr, 9};
  {
    FailNthAllocation failure(1);
    EXPECT_EQ(m_set->GetStorageLocation(0, &location), E_OUTOFMEMORY);
    // Shows that the read did reach an allocation, so the error comes from the injected failure.
    EXPECT_TRUE(failure.Triggered());
  }
  EXPECT_EQ(location.path, nullptr);
  EXPECT_EQ(location.type, 9);
  EXPECT_EQ(Contents(), (Pairs{{u"D:", 3}}));
}

TEST_F(LocationSetTest, ConcurrentCallersEachSeeAWholeSet) {
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      std::u16string path = u"T:\\" + std::u16string(1, static_cast<char16_t>(u'A' + t));
      for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(Add(path, t), S_OK);
        StorageLocation location{nullptr, 0};
        ULONG count = 0;
        EXPECT_EQ(m_set->GetCount(&count), S_OK);
        ASSERT_GT(count, 0u);
        // The set only grows while the threads run, so count - 1 stays a valid index even if
        // others add in between. The element there may be another thread's, but all the paths are
        // 4 characters long.
        ASSERT_EQ(m_set->GetStorageLocation(count - 1, &location), S_OK);
        EXPECT_EQ(SysStringLen(location.path), 4u);
        SysFreeString(location.path);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Pairs contents = Contents();
  ASSERT_EQ(contents.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> perThread(kThreads);
  for (const auto& [path, type] : contents) {
    // The type is the number of the adding thread, so a path and a type mixed from two additions
    // would disagree: type 2 must come with T:\C.
    ASSERT_EQ(path, u"T:\\" + std::u16string(1, static_cast<char16_t>(u'A' + type)));
    ++perThread[type];
  }
  for (int count : perThread) EXPECT_EQ(count, kEach);
}

}  // namespace
}  // namespace mav::test
