/*
 * Exercises class objects that the process registers for itself, and how they rank against a class
 * library named in the registry. Fake factories with distinct names stand behind the
 * registrations, so the name of a created object tells which source answered. Reference counts on
 * the fakes show when the runtime takes and drops its hold. COM is initialised by the fixture
 * before each test body, and registrations are revoked again so that later tests start without
 * them.
 */
#include <gtest/gtest.h>

#include "ComRuntimeFakes.h"
#include "platform/ComPtr.h"
#include "platform/EnumString.h"

namespace {

using namespace mav::test;

// No test here enters this class in the registry, so a request that finds no registration in the
// process must end in REGDB_E_CLASSNOTREG.
const CLSID kUnregistered = {0x5D0C2B7E, 0x19A4, 0x4C8F, {0xB2, 0x61, 0x0E, 0x7A, 0x33, 0xC5, 0x48, 0x9F}};

class ComRuntimeRegistration : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(m_com.result)); }
  ScopedComInit m_com;
};

TEST_F(ComRuntimeRegistration, AClassRegisteredInTheProcessIsFoundBeforeTheRegistry) {
  ServerEntries entries;
  entries.SetPath(HKEY_LOCAL_MACHINE, kTestCalculatorClsidText, TestLibraryPath());
  FakeFactory factory;
  {
    // The inner scope ends the registration; the checks after it rely on the revocation having
    // happened by then.
    ScopedClassRegistration registration(CLSID_TestCalculator, &factory);
    ASSERT_EQ(registration.result, S_OK);
    EXPECT_NE(registration.cookie, 0u);
    EXPECT_EQ(factory.references, 2u);  // the registration's own reference
    EXPECT_EQ(Create(CLSID_TestCalculator).name, kFakeName);

    CComPtr<IClassFactory> found;
    ASSERT_EQ(CoGetClassObject(CLSID_TestCalculator, CLSCTX_ALL, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&found)),
              S_OK);
    // The pointer is the registered factory itself, not a wrapper around it.
    EXPECT_EQ(static_cast<IClassFactory*>(found), &factory);
  }
  EXPECT_EQ(factory.references, 1u);
  EXPECT_EQ(Create(CLSID_TestCalculator).name, kLibraryName);  // revoked: the registry answers again
}

TEST_F(ComRuntimeRegistration, TheLatestRegistrationWinsUntilRevoked) {
  FakeFactory first(u"first");
  FakeFactory second(u"second");
  ScopedClassRegistration earlier(kUnregistered, &first);
  {
    ScopedClassRegistration later(kUnregistered, &second);
    EXPECT_NE(later.cookie, earlier.cookie);
    EXPECT_EQ(Create(kUnregistered).name, u"second");
  }
  EXPECT_EQ(Create(kUnregistered).name, u"first");
  // With the later registration already gone, revoking this one leaves nothing to answer for the
  // class.
  earlier.Revoke();
  EXPECT_EQ(Create(kUnregistered).result, REGDB_E_CLASSNOTREG);
}

TEST_F(ComRuntimeRegistration, TheRequestedContextMustOverlapTheRegisteredOne) {
  FakeFactory factory;
  // Registered for local servers only: an in-process request shares no context bit with it, while
  // CLSCTX_ALL includes the local server bit.
  ScopedClassRegistration registration(kUnregistered, &factory, CLSCTX_LOCAL_SERVER);
  ASSERT_EQ(registration.result, S_OK);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(kUnregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(Create(kUnregistered, CLSCTX_ALL).name, kFakeName);
  EXPECT_EQ(Create(kUnregistered, CLSCTX_LOCAL_SERVER).name, kFakeName);
}

TEST_F(ComRuntimeRegistration, TheRegisteredClassObjectsAnswerIsFinal) {
  ServerEntries entries;
  entries.SetPath(HKEY_LOCAL_MACHINE, kTestCalculatorClsidText, TestLibraryPath());
  FakeFactory factory;
  ScopedClassRegistration registration(CLSID_TestCalculator, &factory);
  // A non-null start value, so the null check below proves that the failing call cleared the
  // output.
  void* object = reinterpret_cast<void*>(1);
  // The library in the registry also serves this class, yet the refusal of the registered object
  // is returned and the search does not go on.
  EXPECT_EQ(CoGetClassObject(CLSID_TestCalculator, CLSCTX_ALL, nullptr, IID_IEnumString, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  FakeFactory failing(kFakeName, E_ACCESSDENIED);
  // The newest registration answers first, so the creation below reaches this factory although the
  // other is still registered.
  ScopedClassRegistration failingRegistration(CLSID_TestCalculator, &failing);
  object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_ALL, IID_IUnknown, &object), E_ACCESSDENIED);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(failing.references, 2u);  // the factory was let go after use
}

TEST_F(ComRuntimeRegistration, BadArgumentsAreRefused) {
  FakeFactory factory;
  DWORD cookie = 0;
  EXPECT_EQ(CoRegisterClassObject(kUnregistered, nullptr, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            E_INVALIDARG);
  EXPECT_EQ(CoRegisterClassObject(kUnregistered, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(CoRegisterClassObject(kUnregistered, &factory, 0, REGCLS_MULTIPLEUSE, &cookie), E_INVALIDARG);
  // The one reference left is the test's own: a refused registration must not keep another.
  EXPECT_EQ(factory.references, 1u);

  EXPECT_EQ(CoRevokeClassObject(0), E_INVALIDARG);
  // Neither zero nor this value came from a registration made here.
  EXPECT_EQ(CoRevokeClassObject(0xFFFFFFF0u), E_INVALIDARG);
  ASSERT_EQ(CoRegisterClassObject(kUnregistered, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);  // already gone
  EXPECT_EQ(factory.references, 1u);

  EXPECT_EQ(CoCreateInstance(kUnregistered, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(CoGetClassObject(kUnregistered, CLSCTX_ALL, nullptr, IID_IClassFactory, nullptr), E_POINTER);
  void* object = reinterpret_cast<void*>(1);
  int serverInfo = 0;
  // The class is not registered at this point, so E_INVALIDARG instead of REGDB_E_CLASSNOTREG
  // shows that the arguments are checked before the lookup.
  EXPECT_EQ(CoGetClassObject(kUnregistered, CLSCTX_ALL, &serverInfo, IID_IClassFactory, &object), E_INVALIDARG);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CoCreateInstance(kUnregistered, nullptr, 0, IID_IUnknown, &object), E_INVALIDARG);
}

}  // namespace
