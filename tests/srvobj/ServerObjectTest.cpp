// A server object as clients and the tracker see it: its QueryInterface table, its class name,
// its announcement and withdrawal, and what it says about itself through IMavSrvObjInfo.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>

#include "SrvObjTestSupport.h"
#include "TestProbe.h"
#include "srvobj/ModuleLock.h"
#include "storage/MavStorageLocationSet.h"

namespace mav::test {
namespace {

// Follows server objects from creation to destruction and compares what clients get from
// QueryInterface with what the recording tracker was told. A test switches tracking on at the
// point whose effect it wants to see, then reads announcements from Adds and withdrawals from
// Removes. Module lock counts are compared with a baseline taken at the start of the test. Clients
// are refused the information interface, so the tests reach it through the pointer passed in an
// announcement.
constexpr LONG kDestroyedWord = -(std::numeric_limits<LONG>::max() / 2);

CComPtr<IMavStorageLocationSet> NewSet() {
  CComPtr<IMavStorageLocationSet> set;
  EXPECT_EQ(CMavStorageLocationSet::CreateInstance(&set), S_OK);
  return set;
}

// The downcast is not checked at run time, so the set must be one that CMavStorageLocationSet
// created. The result is the pointer to compare with the object a tracker call reports.
IServerObject* ServerPart(IMavStorageLocationSet* set) {
  return static_cast<IServerObject*>(static_cast<CMavStorageLocationSet*>(set));
}

// The demangler returns a buffer from malloc, hence the free deleter. On failure the result is an
// empty string, which makes a comparison with a real class name fail instead of building a string
// from null.
std::string Demangled(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 ? name.get() : "";
}

using ServerObjectTest = SrvObjTest;

TEST_F(ServerObjectTest, QueryInterfaceAnswersIUnknownAndTheClassInterfaceOnly) {
  CComPtr<IMavStorageLocationSet> set = NewSet();
  ASSERT_TRUE(set);

  CComPtr<IUnknown> identity;
  ASSERT_EQ(set->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity.p, static_cast<IUnknown*>(set.p)) << "the class interface is the object's identity";
  CComPtr<IMavStorageLocationSet> again;
  // Going back from the identity must give the same pointer, so the two interfaces lead to each
  // other.
  ASSERT_EQ(identity->QueryInterface(&again), S_OK);
  EXPECT_EQ(again.p, set.p);

  const IID* refused[] = {&IID_IServerObject, &IID_IMavSrvObjInfo, &IID_IClassFactory, &IID_IMavStorageLocationManager,
                          &IID_IMavSrvObjTracker};
  for (const IID* iid : refused) {
    // Points at itself to begin with, so a refusal that leaves the output untouched is told apart
    // from one that sets it to null.
    void* object = &object;
    EXPECT_EQ(set->QueryInterface(*iid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(set->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  // The same holds for every server class.
  CComPtr<ITestProbe> probe;
  ASSERT_EQ(CTestProbe::CreateInstance(&probe), S_OK);
  void* object = &object;
  EXPECT_EQ(probe->QueryInterface(IID_IServerObject, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(probe->QueryInterface(IID_IMavSrvObjInfo, &object), E_NOINTERFACE);
  EXPECT_EQ(probe->QueryInterface(IID_IMavStorageLocationSet, &object), E_NOINTERFACE);
}

TEST_F(ServerObjectTest, TheClassIsNamedExactlyAsWritten) {
  // Two plain character pointers need a string comparison; further down, one side is a std::string
  // and EXPECT_EQ compares the text.
  EXPECT_STREQ(mav::srvobj::SrvObjClassName<CMavStorageLocationSet>(), "CMavStorageLocationSet");
  EXPECT_STREQ(mav::srvobj::SrvObjClassName<CTestProbe>(), "CTestProbe");
  // What the run-time type information names, namespaces and template arguments included.
  EXPECT_EQ(mav::srvobj::SrvObjClassName<CMavStorageLocationSet>(), Demangled(typeid(CMavStorageLocationSet)));
  EXPECT_EQ(mav::srvobj::SrvObjClassName<mav::test::RaiseRecorder>(), Demangled(typeid(mav::test::RaiseRecorder)));
  EXPECT_EQ(mav::srvobj::SrvObjClassName<CComPtr<IMavStorageLocationSet>>(),
            Demangled(typeid(CComPtr<IMavStorageLocationSet>)));
  EXPECT_EQ(CMavStorageLocationSet::GetObjectCLSID(), CLSID_MavStorageLocationSet);
}

TEST_F(ServerObjectTest, WithTrackingOffOnlyTheChecksReachTheTracker) {
  LONG locks = mav::srvobj::ModuleLockCount();
  {
    // The inner block ends the object's life before the lock count and the number of checks are
    // read.
    CComPtr<IMavStorageLocationSet> set = NewSet();
    ASSERT_TRUE(set);
    EXPECT_EQ(mav::srvobj::ModuleLockCount(), locks + 1) << "a live object locks the module";
  }
  EXPECT_EQ(mav::srvobj::ModuleLockCount(), locks);
  EXPECT_EQ(Tracker().Checks(), 2) << "one check at construction, one at destruction";
  EXPECT_TRUE(Tracker().Calls().empty());
}

TEST_F(ServerObjectTest, WithTrackingOnTheObjectIsAnnouncedAndWithdrawn) {
  Tracker().SetEnabled(true);
  LONG locks = mav::srvobj::ModuleLockCount();
  CComPtr<IMavStorageLocationSet> set = NewSet();
  ASSERT_TRUE(set);
  IServerObject* server = ServerPart(set);

  std::vector<TrackerCall> adds = Tracker().Adds();
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].name, "CMavStorageLocationSet");
  EXPECT_EQ(adds[0].object, server);
  EXPECT_EQ(adds[0].refCountWord, 0) << "announced while it is being built";
  EXPECT_EQ(adds[0].moduleLocks, locks) << "the wrapper locks the module once the object is built";
  EXPECT_EQ(server->GetObjectUnknown(), static_cast<IUnknown*>(server));
  EXPECT_EQ(server->GetObjectRoot(), server);
  EXPECT_TRUE(Tracker().Removes().empty());

  // This is the last reference, so the destructor and the withdrawal have run by the time Release
  // returns and can be read at once.
  set.Release();
  std::vector<TrackerCall> removes = Tracker().Removes();
  ASSERT_EQ(removes.size(), 1u);
  // Both calls carry the same information pointer, which lets a tracker match a withdrawal to its
  // announcement.
  EXPECT_EQ(removes[0].info, adds[0].info);
  EXPECT_EQ(removes[0].name, "CMavStorageLocationSet");
  EXPECT_EQ(removes[0].object, server);
  // With a 32-bit LONG the marker is -1073741823. A tracker that takes and drops references during
  // the withdrawal stays far from 0, so it does not start a second deletion.
  EXPECT_EQ(removes[0].refCountWord, kDestroyedWord) << "the wrapper marks the word before the members go";
  EXPECT_EQ(removes[0].moduleLocks, locks + 1) << "the deletion holds the module";
  EXPECT_EQ(mav::srvobj::ModuleLockCount(), locks);
}

TEST_F(ServerObjectTest, TheInformationInterfaceReportsTheCountAndAnswersForItself) {
  Tracker().SetEnabled(true);
  CComPtr<IMavStorageLocationSet> set = NewSet();
  ASSERT_EQ(Tracker().Adds().size(), 1u);
  // A plain pointer that holds no reference, so it is valid only while the set lives. A smart
  // pointer here would raise the count expected below from 1 to 2.
  IMavSrvObjInfo* info = Tracker().Adds()[0].info;

  LONG count = 0;
  ASSERT_EQ(info->GetObjRefCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  set->AddRef();
  info->GetObjRefCount(&count);
  EXPECT_EQ(count, 2);
  set->Release();

  // IUnknown through this interface is this interface, not the object's identity; the
  // reference it takes is the object's.
  void* unknown = nullptr;
  ASSERT_EQ(info->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(unknown, static_cast<void*>(info));
  EXPECT_NE(unknown, static_cast<void*>(static_cast<IUnknown*>(set.p)));
  info->GetObjRefCount(&count);
  EXPECT_EQ(count, 2);
  void* itself = nullptr;
  ASSERT_EQ(info->QueryInterface(IID_IMavSrvObjInfo, &itself), S_OK);
  EXPECT_EQ(itself, static_cast<void*>(info));
  // The two queries raised the count from 1 to 3, and both references are given back through this
  // interface. Releases return 2 and then 1, which leaves the reference held by the set pointer.
  EXPECT_EQ(info->Release(), 2u);
  EXPECT_EQ(info->Release(), 1u);

  for (const IID* iid : {&IID_IMavStorageLocationSet, &IID_IServerObject, &IID_IMavSrvObjTracker}) {
    void* object = &object;
    EXPECT_EQ(info->QueryInterface(*iid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(info->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(info->GetObjName(nullptr), E_POINTER);
  EXPECT_EQ(info->GetObjPtr(nullptr), E_POINTER);
  EXPECT_EQ(info->GetObjRefCount(nullptr), E_POINTER);
  // Shows that the object is still alive after all the queries and releases, so none of them
  // dropped a reference too many.
  EXPECT_TRUE(Tracker().Removes().empty());
}

// The object asks the tracker again when it is destroyed and does not go by whether it was
// announced, so a tracker has to cope with a withdrawal it cannot match and with an announcement
// that stays open.
TEST_F(ServerObjectTest, WithdrawalIsDecidedAtDestruction) {
  // Built untracked, destroyed tracked: withdrawn without having been announced.
  CComPtr<IMavStorageLocationSet> untracked = NewSet();
  Tracker().SetEnabled(true);
  untracked.Release();
  EXPECT_TRUE(Tracker().Adds().empty());
  ASSERT_EQ(Tracker().Removes().size(), 1u);
  EXPECT_EQ(Tracker().Removes()[0].name, "CMavStorageLocationSet");

  // Built tracked, destroyed untracked: announced and never withdrawn.
  Tracker().Reset();
  Tracker().SetEnabled(true);
  CComPtr<IMavStorageLocationSet> tracked = NewSet();
  Tracker().SetEnabled(false);
  tracked.Release();
  EXPECT_EQ(Tracker().Adds().size(), 1u);
  EXPECT_TRUE(Tracker().Removes().empty());
}

TEST_F(ServerObjectTest, AnInterfaceTheClassLacksDestroysTheNewObject) {
  Tracker().SetEnabled(true);
  LONG locks = mav::srvobj::ModuleLockCount();
  void* object = &object;
  // The object is built and announced before the interface is asked for, so the refusal has to
  // destroy it again, which gives one announcement and one withdrawal.
  EXPECT_EQ(CMavStorageLocationSet::CreateInstance(nullptr, IID_IServerObject, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // With tracking on, the counts below still stand at one, so a null output is refused before
  // another object is built.
  EXPECT_EQ(CMavStorageLocationSet::CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(Tracker().Adds().size(), 1u);
  EXPECT_EQ(Tracker().Removes().size(), 1u);
  EXPECT_EQ(mav::srvobj::ModuleLockCount(), locks);
}

}  // namespace
}  // namespace mav::test
