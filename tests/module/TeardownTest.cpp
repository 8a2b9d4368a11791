// The library's unloading: its teardown releases the cached class objects and refuses class
// objects from then on, and a library loaded again starts afresh.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "MavStorageMgr.h"
#include "ModuleTestSupport.h"

namespace {

using namespace mav::test;

// What the exit handler of the child needs, kept past the test's own end.
HRESULT (*g_getClassObject)(REFCLSID, REFIID, void**) = nullptr;
HRESULT (*g_canUnloadNow)() = nullptr;
IClassFactory* g_heldFactory = nullptr;
bool g_bodyPassed = false;

// Registered before the library is loaded, so that it runs after the library's own exit
// handlers, its teardown among them, while its code is still mapped. The exit code tells.
void CheckAfterTeardown() {
  if (!g_bodyPassed) _exit(3);
  void* object = reinterpret_cast<void*>(1);
  if (g_getClassObject(CLSID_MavStorageLocationSet, IID_IClassFactory, &object) != E_UNEXPECTED) _exit(4);
  if (object != nullptr) _exit(5);
  if (g_getClassObject(CLSID_MavStorageLocationSet, IID_IClassFactory, nullptr) != E_POINTER) _exit(6);
  // The cache let go of its reference: the one a client held is the last, and with it the
  // class object goes without leaving the library locked.
  if (g_canUnloadNow() != S_OK) _exit(7);
  if (g_heldFactory->Release() != 0) _exit(8);
  if (g_canUnloadNow() != S_OK) _exit(9);
  _exit(0);
}

TEST(ModuleTeardown, ClassObjectsAreRefusedOnceTheLibraryIsTornDown) {
  if (ChildRole() != "exit") {
    EXPECT_EQ(RunChild(CurrentTestName(), "exit"), 0);
    return;
  }
  ASSERT_EQ(std::atexit(&CheckAfterTeardown), 0);
  ModuleLibrary library = LoadModuleLibrary(MAV_MODULE_LIBRARY);
  ASSERT_NE(library.handle, nullptr);
  g_getClassObject = library.getClassObject;
  g_canUnloadNow = library.canUnloadNow;
  ASSERT_EQ(
      library.getClassObject(CLSID_MavStorageLocationSet, IID_IClassFactory, reinterpret_cast<void**>(&g_heldFactory)),
      S_OK);
  EXPECT_EQ(library.canUnloadNow(), S_FALSE);
  g_bodyPassed = !::testing::Test::HasFailure();
}

TEST(ModuleTeardown, ALibraryUnloadedAndLoadedAgainStartsAfresh) {
  if (ChildRole() != "reload") {
    // An unloaded library leaves its process context behind by design; the leak checker of a
    // sanitizer build would count it.
    const char* options = std::getenv("ASAN_OPTIONS");
    std::string asan = std::string(options ? options : "") + (options && *options ? ":" : "") + "detect_leaks=0";
    EXPECT_EQ(RunChild(CurrentTestName(), "reload", {{"ASAN_OPTIONS", asan}}), 0);
    return;
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first load" : "second load");
    ModuleLibrary library = LoadModuleLibrary(MAV_MODULE_LIBRARY);
    ASSERT_NE(library.handle, nullptr);
    EXPECT_EQ(library.canUnloadNow(), S_OK);
    {
      CComPtr<IClassFactory> factory;
      ASSERT_EQ(
          library.getClassObject(CLSID_MavStorageLocationSet, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
          S_OK);
      CComPtr<IMavStorageLocationSet> set;
      ASSERT_EQ(factory->CreateInstance(nullptr, IID_IMavStorageLocationSet, reinterpret_cast<void**>(&set)), S_OK);
      ULONG count = 99;
      EXPECT_EQ(set->GetCount(&count), S_OK);
      EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(library.canUnloadNow(), S_OK);
    // The class object is still cached; unloading releases it.
    EXPECT_EQ(dlclose(library.handle), 0);
    EXPECT_EQ(dlopen(MAV_MODULE_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library was unloaded";
  }
}

}  // namespace
