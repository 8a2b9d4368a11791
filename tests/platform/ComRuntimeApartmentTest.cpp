// Each test runs in a fresh child process: whether a thread may use COM depends on what every
// other thread of the process did.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ComRuntimeFakes.h"
#include "platform/ComPtr.h"

namespace {

using namespace mav::test;

// A class nothing in the registry knows, so only an in-process registration can answer.
const CLSID kFakeOnly = {0x3E5A7C10, 0x8B2D, 0x4F61, {0xA0, 0x9C, 0x17, 0x44, 0x6B, 0x2E, 0x90, 0xD3}};

// Probes whether the calling thread may use COM: with kFakeOnly registered it gives S_OK, and
// without an apartment CO_E_NOTINITIALIZED. The object is released on return, so only the result
// is left.
HRESULT CreateFake() {
  CComPtr<ITestCalculator> calculator;
  return calculator.CoCreateInstance(kFakeOnly, nullptr, CLSCTX_INPROC_SERVER);
}

TEST(ComRuntimeApartment, NothingIsCreatedBeforeInitialisation) {
  if (RanInFreshProcess()) return;
  // A non-null start value shows that the failing call clears its out parameter.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_ALL, IID_IUnknown, &object), CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoGetClassObject(CLSID_TestCalculator, CLSCTX_ALL, nullptr, IID_IClassFactory, &object),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  FakeFactory factory;
  DWORD cookie = 7;
  EXPECT_EQ(CoRegisterClassObject(kFakeOnly, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(cookie, 0u);
  // Still the initial one: the refused registration kept no reference.
  EXPECT_EQ(factory.references, 1u);
}

TEST(ComRuntimeApartment, InitialisationIsCountedPerThread) {
  if (RanInFreshProcess()) return;
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  // As a refused call counts nothing, it needs no CoUninitialize; the two calls above need one
  // each.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);  // counts nothing
  FakeFactory factory;
  ScopedClassRegistration registration(kFakeOnly, &factory);
  ASSERT_EQ(registration.result, S_OK);
  CoUninitialize();
  EXPECT_EQ(CreateFake(), S_OK);  // one initialisation still stands
  CoUninitialize();
  // The class is still registered, so this refusal comes from the missing initialisation alone.
  EXPECT_EQ(CreateFake(), CO_E_NOTINITIALIZED);
  CoUninitialize();  // one too many: ignored

  // S_OK rather than S_FALSE shows that the count started again from zero and that the extra
  // CoUninitialize did not push it below.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);  // single-threaded this time
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  // The second flag does not change the threading model, so this counts as a repeat.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
  EXPECT_EQ(CreateFake(), S_OK);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CreateFake(), CO_E_NOTINITIALIZED);

  int reserved = 0;
  EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
  EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
  // Neither of the refused calls left the thread initialised.
  EXPECT_EQ(CreateFake(), CO_E_NOTINITIALIZED);
  // The registration made while initialised is revoked at the end of the scope.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // Done by hand while COM is initialised; the cookie is then zero, so the destructor has nothing
  // left to revoke.
  registration.Revoke();
  EXPECT_EQ(factory.references, 1u);
  CoUninitialize();
}

TEST(ComRuntimeApartment, TheMultithreadedApartmentCoversThreadsThatNeverInitialised) {
  if (RanInFreshProcess()) return;
  FakeFactory factory;
  // The two promises fix the order: inside tells that the member thread is initialised, and leave
  // keeps it so until this thread has finished its checks.
  std::promise<void> inside;
  std::promise<void> leave;
  std::thread member([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    inside.set_value();
    leave.get_future().wait();
    CoUninitialize();
  });
  inside.get_future().wait();
  {
    // This thread never initialised, yet belongs to the process's multithreaded apartment.
    ScopedClassRegistration registration(kFakeOnly, &factory);
    ASSERT_EQ(registration.result, S_OK);
    EXPECT_EQ(CreateFake(), S_OK);
  }
  // Only now, after the scope above has revoked its registration, may the apartment go.
  leave.set_value();
  member.join();
  // The member was the only initialised thread, so the apartment ended with it.
  EXPECT_EQ(CreateFake(), CO_E_NOTINITIALIZED);
  EXPECT_EQ(factory.references, 1u);
}

TEST(ComRuntimeApartment, ASingleThreadedApartmentCoversOnlyItsThread) {
  if (RanInFreshProcess()) return;
  FakeFactory factory;
  std::promise<void> inside;
  std::promise<void> leave;
  // Starts as a failure, so a value never set cannot pass. The member writes it before inside is
  // set and this thread reads it after the wait, so the two do not race.
  HRESULT created = E_FAIL;
  std::thread member([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ScopedClassRegistration registration(kFakeOnly, &factory);
    created = CreateFake();
    inside.set_value();
    leave.get_future().wait();
    // Left to the destructor, this would run only after CoUninitialize.
    registration.Revoke();
    CoUninitialize();
  });
  inside.get_future().wait();
  EXPECT_EQ(created, S_OK);
  // The member is still initialised here, and its class registered, yet neither helps this thread.
  EXPECT_EQ(CreateFake(), CO_E_NOTINITIALIZED);
  leave.set_value();
  member.join();
}

TEST(ComRuntimeApartment, AThreadThatEndsInitialisedLeavesTheApartment) {
  if (RanInFreshProcess()) return;
  // The thread ends without CoUninitialize, and join waits for that end before the probe below.
  std::thread([] { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }).join();
  EXPECT_EQ(CreateFake(), CO_E_NOTINITIALIZED);
}

}  // namespace
