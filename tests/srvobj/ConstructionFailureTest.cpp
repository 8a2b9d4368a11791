// Whatever fails while a server object is being built, creation gives E_OUTOFMEMORY and
// nothing of the object is left: no announcement, no withdrawal, no module lock.
#include <gtest/gtest.h>

#include "SrvObjTestSupport.h"
#include "TestProbe.h"
#include "srvobj/ModuleLock.h"

namespace mav::test {
namespace {

struct FailureCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  MemberFailure failure;
  bool aggregated;
};

class ConstructionFailureTest : public SrvObjTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  void TearDown() override {
    // The switch is global and outlives the test. Without this reset, a case that stops early at
    // an ASSERT would make later probes fail too.
    g_memberFailure = MemberFailure::None;
    SrvObjTest::TearDown();
  }
};

TEST_P(ConstructionFailureTest, GivesOutOfMemoryAndLeavesNothing) {
  const FailureCase& failure = GetParam();
  Tracker().SetEnabled(true);
  RaiseRecorder raises;
  LONG locks = mav::srvobj::ModuleLockCount();
  int outerDestroyed = OuterObject::s_destroyed;

  // Has to be set before creation, since it is the probe's construction that fails.
  g_memberFailure = failure.failure;
  if (failure.aggregated) {
    auto* outer = new OuterObject;
    EXPECT_EQ(outer->Aggregate(&CTestProbe::CreateInstance), E_OUTOFMEMORY);
    EXPECT_EQ(outer->Inner(), nullptr);
    // The failed aggregation must leave the outer object with its own single reference, so this
    // one release destroys it.
    outer->Release();
    EXPECT_EQ(OuterObject::s_destroyed, outerDestroyed + 1);
  } else {
    // Pointing the variable at itself gives it a non-null value, so the null below must come from
    // CreateInstance.
    void* object = &object;
    EXPECT_EQ(CTestProbe::CreateInstance(nullptr, __uuidof(ITestProbe), &object), E_OUTOFMEMORY);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_TRUE(Tracker().Calls().empty()) << "neither announced nor withdrawn";
  EXPECT_EQ(mav::srvobj::ModuleLockCount(), locks);
  if (failure.failure == MemberFailure::ErrorObject) {
    ASSERT_EQ(raises.Raises().size(), 1u);
    // The member's error was raised with E_ACCESSDENIED, yet the caller got E_OUTOFMEMORY: the
    // result of the inner failure is not passed on.
    EXPECT_EQ(raises.Raises()[0].result, E_ACCESSDENIED);
  }

  // The next object is built as usual.
  g_memberFailure = MemberFailure::None;
  CComPtr<ITestProbe> probe;
  ASSERT_EQ(CTestProbe::CreateInstance(&probe), S_OK);
  // One announcement in all, since the failed attempt before it made none.
  ASSERT_EQ(Tracker().Adds().size(), 1u);
  EXPECT_EQ(Tracker().Adds()[0].name, "CTestProbe");
}

INSTANTIATE_TEST_SUITE_P(MemberConstructors, ConstructionFailureTest,
                         ::testing::Values(FailureCase{"StdException", MemberFailure::StdException, false},
                                           FailureCase{"ErrorObject", MemberFailure::ErrorObject, false},
                                           FailureCase{"OutOfMemory", MemberFailure::OutOfMemory, false},
                                           FailureCase{"StdExceptionInAggregate", MemberFailure::StdException, true},
                                           FailureCase{"ErrorObjectInAggregate", MemberFailure::ErrorObject, true}),
                         [](const ::testing::TestParamInfo<FailureCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace mav::test
