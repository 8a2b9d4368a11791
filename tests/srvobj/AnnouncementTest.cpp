// A tracker may use the pointer it is handed as a COM pointer while the object announces or
// withdraws itself: take a reference, ask it for an interface, let go again. None of that may
// bring the host down or destroy the object, and what the tracker reads stays as it was: the
// class name, a count of 0 while the object is announced, and the destroyed mark while it is
// withdrawn, before any part of it is taken apart. Each case runs in a child process, so that
// a host that does not survive fails the case instead of the whole suite.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "SrvObjTestSupport.h"
#include "TestProbe.h"
#include "srvobj/ModuleLock.h"
#include "storage/MavStorageLocationSet.h"
#include "support/TestSupport.h"

namespace mav::test {
namespace {

constexpr LONG kDestroyedWord = -(std::numeric_limits<LONG>::max() / 2);

// What the tracker reads, then what it does with the pointer; what it reads must not change
// by what it did.
struct Reading {
  std::string name;
  LONG word = 0;
};

Reading Read(IMavSrvObjInfo* info) {
  Reading reading;
  const char* name = nullptr;
  EXPECT_EQ(info->GetObjName(&name), S_OK);
  reading.name = name ? name : "<null>";
  EXPECT_EQ(info->GetObjRefCount(&reading.word), S_OK);
  return reading;
}

void UseAsComPointer(IMavSrvObjInfo* info) {
  Reading before = Read(info);
  info->AddRef();
  void* unknown = nullptr;
  ASSERT_EQ(info->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(unknown, static_cast<void*>(info));
  void* itself = nullptr;
  ASSERT_EQ(info->QueryInterface(IID_IMavSrvObjInfo, &itself), S_OK);
  static_cast<IUnknown*>(itself)->Release();
  static_cast<IUnknown*>(unknown)->Release();
  info->Release();
  Reading after = Read(info);
  EXPECT_EQ(after.name, before.name);
  EXPECT_EQ(after.word, before.word);
}

class AnnouncementTest : public SrvObjTest {
 protected:
  // Runs the case's body in a child; here only the child's exit code is looked at.
  bool InParent() {
    if (ChildRole() == "tracker") return false;
    EXPECT_EQ(RunChild(CurrentTestName(), "tracker"), 0) << "the host did not survive the tracker";
    return true;
  }

  void SetUp() override {
    SrvObjTest::SetUp();
    if (ChildRole() != "tracker") return;
    Tracker().SetEnabled(true);
    Tracker().SetTouchOnAdd([this](IMavSrvObjInfo* info) {
      m_atAdd.push_back(Read(info));
      UseAsComPointer(info);
    });
    Tracker().SetTouchOnRemove([this](IMavSrvObjInfo* info) {
      m_atRemove.push_back(Read(info));
      m_membersDestroyedAtRemove = g_probeMembersDestroyed;
      UseAsComPointer(info);
    });
  }

  std::vector<Reading> m_atAdd;
  std::vector<Reading> m_atRemove;
  int m_membersDestroyedAtRemove = -1;
};

TEST_F(AnnouncementTest, AStandAloneObjectSurvivesATrackerThatTakesAndDropsReferences) {
  if (InParent()) return;
  LONG locks = mav::srvobj::ModuleLockCount();

  CComPtr<IMavStorageLocationSet> set;
  ASSERT_EQ(CMavStorageLocationSet::CreateInstance(&set), S_OK);
  ASSERT_EQ(m_atAdd.size(), 1u);
  EXPECT_EQ(m_atAdd[0].name, "CMavStorageLocationSet");
  EXPECT_EQ(m_atAdd[0].word, 0) << "the count reads 0 while the object is announced";

  // Alive, whole and counted as the caller's alone.
  IMavSrvObjInfo* info = Tracker().Adds()[0].info;
  EXPECT_EQ(Read(info).word, 1);
  StorageLocation location{SysAllocString(u"D:\\Video"), 3};
  EXPECT_EQ(set->SetStorageLocation(&location), S_OK);
  SysFreeString(location.path);
  ULONG count = 0;
  EXPECT_EQ(set->GetCount(&count), S_OK);
  EXPECT_EQ(count, 1u);

  set.Release();
  ASSERT_EQ(m_atRemove.size(), 1u);
  EXPECT_EQ(m_atRemove[0].name, "CMavStorageLocationSet");
  EXPECT_EQ(m_atRemove[0].word, kDestroyedWord);
  EXPECT_EQ(Tracker().Removes().size(), 1u) << "withdrawn once";
  EXPECT_EQ(mav::srvobj::ModuleLockCount(), locks);
}

TEST_F(AnnouncementTest, AnObjectIsWithdrawnBeforeItsMembersGo) {
  if (InParent()) return;
  CComPtr<ITestProbe> probe;
  ASSERT_EQ(CTestProbe::CreateInstance(&probe), S_OK);
  ASSERT_EQ(m_atAdd.size(), 1u);
  EXPECT_EQ(m_atAdd[0].name, "CTestProbe");
  EXPECT_EQ(m_atAdd[0].word, 0);
  int ran = 0;
  EXPECT_EQ(probe->RunLocked([](void* context) { ++*static_cast<int*>(context); }, &ran, FALSE), S_OK);
  EXPECT_EQ(ran, 1);

  const int destroyed = g_probeMembersDestroyed;
  probe.Release();
  ASSERT_EQ(m_atRemove.size(), 1u);
  EXPECT_EQ(m_membersDestroyedAtRemove, destroyed) << "the members were still whole when it withdrew";
  EXPECT_EQ(g_probeMembersDestroyed, destroyed + 1) << "and were destroyed once after";
}

TEST_F(AnnouncementTest, AnObjectWhoseInterfaceIsRefusedIsWithdrawnAndDestroyedOnce) {
  if (InParent()) return;
  const int destroyed = g_probeMembersDestroyed;
  LONG locks = mav::srvobj::ModuleLockCount();
  void* object = &object;
  EXPECT_EQ(CTestProbe::CreateInstance(nullptr, IID_IMavStorageLocationSet, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(m_atAdd.size(), 1u);
  ASSERT_EQ(m_atRemove.size(), 1u);
  EXPECT_EQ(m_membersDestroyedAtRemove, destroyed);
  EXPECT_EQ(g_probeMembersDestroyed, destroyed + 1);
  EXPECT_EQ(mav::srvobj::ModuleLockCount(), locks);
}

TEST_F(AnnouncementTest, AnObjectInsideAnAggregateCountsOnTheOuterObjectMeanwhile) {
  if (InParent()) return;
  const int destroyed = g_probeMembersDestroyed;
  LONG locks = mav::srvobj::ModuleLockCount();
  auto* outer = new OuterObject;
  outer->delegated = __uuidof(ITestProbe);
  ASSERT_EQ(outer->Aggregate(&CTestProbe::CreateInstance), S_OK);
  ASSERT_EQ(m_atAdd.size(), 1u);
  EXPECT_EQ(m_atAdd[0].name, "CTestProbe");
  EXPECT_EQ(m_atAdd[0].word, static_cast<LONG>(reinterpret_cast<uintptr_t>(static_cast<IUnknown*>(outer))));
  EXPECT_EQ(outer->Count(), 1) << "the tracker's references came and went on the outer object";

  ITestProbe* probe = nullptr;
  ASSERT_EQ(outer->QueryInterface(__uuidof(ITestProbe), reinterpret_cast<void**>(&probe)), S_OK);
  EXPECT_EQ(probe->RunLocked([](void*) {}, nullptr, FALSE), S_OK);
  probe->Release();

  outer->Release();
  ASSERT_EQ(m_atRemove.size(), 1u);
  EXPECT_EQ(m_membersDestroyedAtRemove, destroyed);
  EXPECT_EQ(g_probeMembersDestroyed, destroyed + 1);
  EXPECT_EQ(mav::srvobj::ModuleLockCount(), locks);
}

}  // namespace
}  // namespace mav::test
