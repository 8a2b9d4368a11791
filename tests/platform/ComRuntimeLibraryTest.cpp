// Classes found in the registry and loaded from their shared library: the test library in
// tests/platform/testclass, registered in this test process's private registry.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ComRuntimeFakes.h"
#include "platform/ComPtr.h"
#include "platform/Paths.h"
#include "platform/SystemCalls.h"
#include "support/FaultInjection.h"

namespace {

using namespace mav::test;

// Registered per case to whatever the case needs.
const CLSID kProbe = {0x7C41E2A9, 0x3B06, 0x4D5E, {0x81, 0xF7, 0x2A, 0x6C, 0x90, 0x1D, 0xE4, 0x53}};
const std::u16string kProbeText = u"{7C41E2A9-3B06-4D5E-81F7-2A6C901DE453}";

class ComRuntimeLibrary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(m_com.result)); }
  ScopedComInit m_com;
  ServerEntries m_entries;
};

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool IsLoaded(const char* path) {
  void* handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

TEST_F(ComRuntimeLibrary, AClassRegisteredOnlyInTheRegistryIsLoadedFromItsLibrary) {
  m_entries.SetPath(HKEY_LOCAL_MACHINE, kTestCalculatorClsidText, TestLibraryPath());
  CComPtr<ITestCalculator> calculator;
  ASSERT_EQ(calculator.CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  LONG sum = 0;
  EXPECT_EQ(calculator->Add(40, 2, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  EXPECT_EQ(Create(CLSID_TestCalculator).name, kLibraryName);

  // The class object itself, and the library's own answers passed on unchanged.
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_TestCalculator, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(calculator, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_ALL, IID_IClassFactory, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  // Only in-process servers live in the registry here.
  EXPECT_EQ(Create(CLSID_TestCalculator, CLSCTX_LOCAL_SERVER).result, REGDB_E_CLASSNOTREG);
}

TEST_F(ComRuntimeLibrary, TheRegisteredPathIsExpandedAndTranslated) {
  std::string drive = mav::platform::MachineRoot() + "/dosdevices/t:";
  MakeFolders(mav::platform::MachineRoot() + "/dosdevices");
  unlink(drive.c_str());
  ASSERT_EQ(symlink(Folder(MAV_TESTCLASS_PATH).c_str(), drive.c_str()), 0);
  ScopedEnv letter("MAV_TEST_CLASS_DRIVE", "T:");
  std::u16string expandable = u"%MAV_TEST_CLASS_DRIVE%\\" + U16(FileName(MAV_TESTCLASS_PATH));

  m_entries.SetPath(HKEY_LOCAL_MACHINE, kProbeText, expandable, REG_EXPAND_SZ);
  // The library answers for its own class only; reaching that answer proves it was loaded.
  EXPECT_EQ(Create(kProbe).result, CLASS_E_CLASSNOTAVAILABLE);
  m_entries.SetPath(HKEY_LOCAL_MACHINE, kTestCalculatorClsidText, expandable, REG_EXPAND_SZ);
  EXPECT_EQ(Create(CLSID_TestCalculator).name, kLibraryName);
  m_entries.SetPath(HKEY_LOCAL_MACHINE, kTestCalculatorClsidText, u"t:\\" + U16(FileName(MAV_TESTCLASS_PATH)));
  EXPECT_EQ(Create(CLSID_TestCalculator).name, kLibraryName);
  // A plain string is not expanded.
  m_entries.SetPath(HKEY_LOCAL_MACHINE, kTestCalculatorClsidText, expandable, REG_SZ);
  EXPECT_EQ(Create(CLSID_TestCalculator).result, CO_E_DLLNOTFOUND);
}

TEST_F(ComRuntimeLibrary, StoredBytesAreReadAsTheyAre) {
  // No NUL and an odd byte at the end, as a careless writer may leave a value.
  std::u16string path = TestLibraryPath();
  std::string bytes(reinterpret_cast<const char*>(path.data()), path.size() * 2);
  bytes += 'x';
  m_entries.SetRaw(HKEY_LOCAL_MACHINE, kTestCalculatorClsidText, REG_SZ, bytes.data(),
                   static_cast<DWORD>(bytes.size()));
  EXPECT_EQ(Create(CLSID_TestCalculator).name, kLibraryName);
}

TEST_F(ComRuntimeLibrary, EntriesThatCannotServeGiveTheirOwnResults) {
  std::string notALibrary = mav::platform::MachineRoot() + "/not-a-library.so";
  WriteFileText(notALibrary, "plain text\n");
  std::string missing = mav::platform::MachineRoot() + "/missing/libnothing.so";
  const DWORD number = 5;
  struct Case {
    const char* name;
    bool write;        // false: the class is not registered at all
    const void* data;  // null: the key without a default value
    DWORD type;
    std::u16string path;
    HRESULT result;
    const char* loadError;  // a part of LastComLoadError(), or null
  } cases[] = {
      {"not registered", false, nullptr, REG_SZ, u"", REGDB_E_CLASSNOTREG, nullptr},
      {"no default value", true, nullptr, REG_SZ, u"", REGDB_E_CLASSNOTREG, nullptr},
      {"empty path", true, u"", REG_SZ, u"", REGDB_E_CLASSNOTREG, nullptr},
      {"a number", true, &number, REG_DWORD, u"", REGDB_E_READREGDB, nullptr},
      {"missing file", true, u"", REG_SZ, U16(missing), CO_E_DLLNOTFOUND, "libnothing.so"},
      {"not a library", true, u"", REG_SZ, U16(notALibrary), CO_E_DLLNOTFOUND, "not-a-library.so"},
      {"no DllGetClassObject", true, u"", REG_SZ, U16(MAV_PLATFORM_PATH), CO_E_ERRORINDLL, "DllGetClassObject"},
      {"DllGetClassObject only in a dependency", true, u"", REG_SZ, U16(MAV_TESTCLASS_DEPENDENT_PATH), CO_E_ERRORINDLL,
       "not exported by the library itself"},
      {"a class the library does not have", true, u"", REG_SZ, TestLibraryPath(), CLASS_E_CLASSNOTAVAILABLE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerEntries entries;
    if (c.write && !c.path.empty())
      entries.SetPath(HKEY_LOCAL_MACHINE, kProbeText, c.path, c.type);
    else if (c.write)
      entries.SetRaw(HKEY_LOCAL_MACHINE, kProbeText, c.type, c.data,
                     c.type == REG_DWORD ? sizeof number : sizeof(char16_t));
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoGetClassObject(kProbe, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object), c.result);
    EXPECT_EQ(object, nullptr);
    if (c.loadError) {
      EXPECT_NE(mav::platform::LastComLoadError().find(c.loadError), std::string::npos)
          << mav::platform::LastComLoadError();
    }
  }
}

// The loader failing at each step gives the step's own result, lets go of what it loaded,
// and keeps nothing of the failure: the next request loads the library.
TEST_F(ComRuntimeLibrary, ALoaderFailureGivesTheResultOfItsStep) {
  using mav::platform::SystemCalls;
  using mav::test::FailNthCall;
  struct Case {
    const char* name;
    std::function<HRESULT()> create;  // the creation under the fault
    HRESULT result;
    const char* loadError;  // a part of LastComLoadError()
  } cases[] = {
      {"dlopen",
       [] {
         FailNthCall<&SystemCalls::dlopen> fault(1, 0);
         return Create(kProbe).result;
       },
       CO_E_DLLNOTFOUND, "unknown loader error"},
      {"dlsym of DllGetClassObject",
       [] {
         FailNthCall<&SystemCalls::dlsym> fault(1, 0);
         FailNthCall<&SystemCalls::dlclose> unloads(0, 0);
         HRESULT result = Create(kProbe).result;
         EXPECT_EQ(unloads.Calls(), 1);
         return result;
       },
       CO_E_ERRORINDLL, ": unknown loader error"},
      {"dlinfo of the library",
       [] {
         FailNthCall<&SystemCalls::dlinfo> fault(1, EINVAL);
         FailNthCall<&SystemCalls::dlclose> unloads(0, 0);
         HRESULT result = Create(kProbe).result;
         EXPECT_EQ(unloads.Calls(), 1);
         return result;
       },
       CO_E_ERRORINDLL, "DllGetClassObject is not exported by the library itself"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A path of its own each time, which the runtime has never loaded; the loader knows the
    // file by its identity, so the library is the test library however often it is loaded.
    const std::string link = mav::platform::MachineRoot() + "/loader-fault-" + std::to_string(++round) + ".so";
    ASSERT_EQ(symlink(MAV_TESTCLASS_PATH, link.c_str()), 0);
    ServerEntries entries;
    entries.SetPath(HKEY_LOCAL_MACHINE, kProbeText, U16(link));
    EXPECT_EQ(c.create(), c.result);
    EXPECT_NE(mav::platform::LastComLoadError().find(c.loadError), std::string::npos)
        << mav::platform::LastComLoadError();
    // The library answers for its own class only; reaching that answer proves it was loaded.
    EXPECT_EQ(Create(kProbe).result, CLASS_E_CLASSNOTAVAILABLE);
  }
}

TEST_F(ComRuntimeLibrary, APerUserRegistrationWinsOverTheMachines) {
  std::u16string missing = U16(mav::platform::MachineRoot() + "/missing/libmachine.so");
  m_entries.SetPath(HKEY_LOCAL_MACHINE, kTestCalculatorClsidText, missing);
  m_entries.SetPath(HKEY_CURRENT_USER, kTestCalculatorClsidText, TestLibraryPath());
  EXPECT_EQ(Create(CLSID_TestCalculator).name, kLibraryName);

  // Even a broken one: the machine's entry is not consulted.
  m_entries.SetPath(HKEY_LOCAL_MACHINE, kTestCalculatorClsidText, TestLibraryPath());
  m_entries.SetPath(HKEY_CURRENT_USER, kTestCalculatorClsidText, missing);
  EXPECT_EQ(Create(CLSID_TestCalculator).result, CO_E_DLLNOTFOUND);
}

TEST_F(ComRuntimeLibrary, UnusedLibrariesAreUnloadedAndLoadedAgainWhenNeeded) {
  if (RanInFreshProcess()) return;
  m_entries.SetPath(HKEY_LOCAL_MACHINE, kTestCalculatorClsidText, TestLibraryPath());
  ASSERT_FALSE(IsLoaded(MAV_TESTCLASS_PATH));
  CComPtr<ITestCalculator> calculator;
  ASSERT_EQ(calculator.CoCreateInstance(CLSID_TestCalculator), S_OK);
  CComPtr<ITestCalculator> second;
  ASSERT_EQ(second.CoCreateInstance(CLSID_TestCalculator), S_OK);  // the same load serves both
  second.Release();
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_TRUE(IsLoaded(MAV_TESTCLASS_PATH));  // an object is still alive
  LONG sum = 0;
  EXPECT_EQ(calculator->Add(1, 1, &sum), S_OK);

  calculator.Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(IsLoaded(MAV_TESTCLASS_PATH));  // it said it could go: it waits out the delay first
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_FALSE(IsLoaded(MAV_TESTCLASS_PATH));  // one load, one unload
  EXPECT_EQ(Create(CLSID_TestCalculator).name, kLibraryName);
  EXPECT_TRUE(IsLoaded(MAV_TESTCLASS_PATH));
}

TEST_F(ComRuntimeLibrary, CreationAndUnloadingMayRunAtOnce) {
  m_entries.SetPath(HKEY_LOCAL_MACHINE, kTestCalculatorClsidText, TestLibraryPath());
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  // The delay covers a last Release still returning through the library when it may go.
  std::thread unloader([&] {
    while (!stop) CoFreeUnusedLibrariesEx(200, 0);
  });
  std::vector<std::thread> creators;
  for (int t = 0; t < 4; ++t) {
    creators.emplace_back([&] {  // in the process's multithreaded apartment without initialising
      for (int i = 0; i < 100; ++i) {
        Created created = Create(CLSID_TestCalculator);
        if (created.result != S_OK || created.name != kLibraryName) ++failures;
      }
    });
  }
  for (std::thread& creator : creators) creator.join();
  stop = true;
  unloader.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
