// A server object inside an aggregate: the outer object is its identity and holds its count,
// the aggregate's own IUnknown answers for itself, and the last release of the outer object
// destroys the inner one and unlocks the module.
#include <gtest/gtest.h>

#include <cstdint>

#include "SrvObjTestSupport.h"
#include "srvobj/ModuleLock.h"
#include "storage/MavStorageLocationSet.h"

namespace mav::test {
namespace {

using AggregationTest = SrvObjTest;

LONG OuterWord(OuterObject* outer) {
  return static_cast<LONG>(reinterpret_cast<uintptr_t>(static_cast<IUnknown*>(outer)));
}

TEST_F(AggregationTest, TheOuterObjectIsTheIdentityAndHoldsTheCount) {
  Tracker().SetEnabled(true);
  LONG locks = mav::srvobj::ModuleLockCount();
  auto* outer = new OuterObject;
  outer->delegated = IID_IMavStorageLocationSet;
  ASSERT_EQ(outer->Aggregate(&CMavStorageLocationSet::CreateInstance), S_OK);
  ASSERT_NE(outer->Inner(), nullptr);
  EXPECT_EQ(mav::srvobj::ModuleLockCount(), locks + 1);

  // The tracker sees the inner object, whose count word holds the outer object's address.
  std::vector<TrackerCall> adds = Tracker().Adds();
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].name, "CMavStorageLocationSet");
  EXPECT_EQ(adds[0].refCountWord, OuterWord(outer));
  LONG word = 0;
  adds[0].info->GetObjRefCount(&word);
  EXPECT_EQ(word, OuterWord(outer));

  // The aggregate's own IUnknown answers IUnknown with itself.
  void* unknown = nullptr;
  ASSERT_EQ(outer->Inner()->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(unknown, static_cast<void*>(outer->Inner()));
  outer->Inner()->Release();
  void* object = &object;
  EXPECT_EQ(outer->Inner()->QueryInterface(IID_IServerObject, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  // The class interface, reached through the outer object, counts on the outer object.
  IMavStorageLocationSet* set = nullptr;
  ASSERT_EQ(outer->QueryInterface(IID_IMavStorageLocationSet, reinterpret_cast<void**>(&set)), S_OK);
  EXPECT_EQ(outer->Count(), 2);
  EXPECT_EQ(static_cast<IServerObject*>(static_cast<CMavStorageLocationSet*>(set)), adds[0].object);
  IUnknown* identity = nullptr;
  ASSERT_EQ(set->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(outer));
  EXPECT_EQ(outer->Count(), 3);
  identity->Release();
  // So do the object's own parts.
  IUnknown* fromServerPart = nullptr;
  ASSERT_EQ(adds[0].object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromServerPart)), S_OK);
  EXPECT_EQ(fromServerPart, static_cast<IUnknown*>(outer));
  fromServerPart->Release();
  adds[0].info->AddRef();
  EXPECT_EQ(outer->Count(), 3);
  adds[0].info->Release();

  StorageLocation location{SysAllocString(u"D:\\Video"), 3};
  EXPECT_EQ(set->SetStorageLocation(&location), S_OK);
  SysFreeString(location.path);
  ULONG count = 0;
  EXPECT_EQ(set->GetCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  set->Release();
  EXPECT_EQ(outer->Count(), 1);
  EXPECT_TRUE(Tracker().Removes().empty());

  int destroyed = OuterObject::s_destroyed;
  outer->Release();
  EXPECT_EQ(OuterObject::s_destroyed, destroyed + 1);
  std::vector<TrackerCall> removes = Tracker().Removes();
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_EQ(removes[0].info, adds[0].info);
  EXPECT_EQ(removes[0].moduleLocks, locks + 1) << "the deletion holds the module";
  EXPECT_EQ(mav::srvobj::ModuleLockCount(), locks);
}

TEST_F(AggregationTest, AnUntrackedAggregateComesAndGoes) {
  LONG locks = mav::srvobj::ModuleLockCount();
  auto* outer = new OuterObject;
  outer->delegated = IID_IMavStorageLocationSet;
  ASSERT_EQ(outer->Aggregate(&CMavStorageLocationSet::CreateInstance), S_OK);
  EXPECT_EQ(mav::srvobj::ModuleLockCount(), locks + 1);
  outer->Release();
  EXPECT_EQ(mav::srvobj::ModuleLockCount(), locks);
  EXPECT_EQ(Tracker().Checks(), 2);
  EXPECT_TRUE(Tracker().Calls().empty());
}

}  // namespace
}  // namespace mav::test
