// Helpers of the COM runtime's tests: an in-process fake of the test library's class, scoped
// initialisation and registrations, InprocServer32 entries, and fresh processes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/ComRuntime.h"
#include "platform/RegKey.h"
#include "platform/UnknownImpl.h"
#include "platform/testclass/TestClass.h"
#include "support/TestSupport.h"

namespace mav::test {

inline const std::u16string kFakeName = u"fake calculator";
inline const std::u16string kLibraryName = u"calculator from the test library";

class FakeCalculator final : public platform::UnknownImpl<ITestCalculator> {
 public:
  explicit FakeCalculator(std::u16string name) : m_name(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG* sum) override {
    *sum = a + b;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override {
    *name = SysAllocStringLen(m_name.data(), static_cast<UINT>(m_name.size()));
    return S_OK;
  }

 private:
  ~FakeCalculator() override = default;
  std::u16string m_name;
};

// A class object on the test's stack; its count shows who holds it.
class FakeFactory final : public IClassFactory {
 public:
  explicit FakeFactory(std::u16string name = kFakeName, HRESULT failure = S_OK)
      : m_name(std::move(name)), m_failure(failure) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** object) override {
    if (FAILED(m_failure)) return m_failure;
    return platform::NewObject<FakeCalculator>(riid, object, m_name);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  std::atomic<ULONG> references{1};

 private:
  std::u16string m_name;
  HRESULT m_failure;
};

// COM initialised on the calling thread for a scope.
class ScopedComInit {
 public:
  explicit ScopedComInit(DWORD coinit = COINIT_MULTITHREADED) : result(CoInitializeEx(nullptr, coinit)) {}
  ~ScopedComInit() {
    if (SUCCEEDED(result)) CoUninitialize();
  }
  ScopedComInit(const ScopedComInit&) = delete;
  ScopedComInit& operator=(const ScopedComInit&) = delete;
  const HRESULT result;
};

// An in-process class registration for a scope.
class ScopedClassRegistration {
 public:
  ScopedClassRegistration(REFCLSID clsid, IUnknown* classObject, DWORD context = CLSCTX_INPROC_SERVER)
      : result(CoRegisterClassObject(clsid, classObject, context, REGCLS_MULTIPLEUSE, &cookie)) {}
  ~ScopedClassRegistration() { Revoke(); }
  ScopedClassRegistration(const ScopedClassRegistration&) = delete;
  ScopedClassRegistration& operator=(const ScopedClassRegistration&) = delete;
  void Revoke() {
    if (SUCCEEDED(result) && cookie) CoRevokeClassObject(std::exchange(cookie, 0));
  }
  DWORD cookie = 0;
  const HRESULT result;
};

// InprocServer32 entries written under HKLM or HKCU Software\Classes, removed at the end.
class ServerEntries {
 public:
  ServerEntries() = default;
  ServerEntries(const ServerEntries&) = delete;
  ServerEntries& operator=(const ServerEntries&) = delete;
  ~ServerEntries() {
    for (const auto& [root, clsid] : m_written) RegDeleteTreeW(root, (u"Software\\Classes\\CLSID\\" + clsid).c_str());
  }

  // The default value as raw bytes of the given type; null data leaves the key without one.
  void SetRaw(HKEY root, const std::u16string& clsid, DWORD type, const void* data, DWORD size) {
    m_written.emplace_back(root, clsid);
    std::u16string path = u"Software\\Classes\\CLSID\\" + clsid + u"\\InprocServer32";
    CRegKey key;
    ASSERT_EQ(key.Create(root, path.c_str(), KEY_ALL_ACCESS), ERROR_SUCCESS);
    if (data) {
      EXPECT_EQ(key.SetValue(nullptr, type, data, size), ERROR_SUCCESS);
    }
    EXPECT_EQ(key.Close(), ERROR_SUCCESS);
  }
  void SetPath(HKEY root, const std::u16string& clsid, const std::u16string& path, DWORD type = REG_SZ) {
    SetRaw(root, clsid, type, path.c_str(), static_cast<DWORD>((path.size() + 1) * sizeof(char16_t)));
  }

 private:
  std::vector<std::pair<HKEY, std::u16string>> m_written;
};

// Runs the calling test again in a child process, where no thread has initialised COM and
// no library is loaded yet. True in the parent, which then has nothing more to do.
inline bool RanInFreshProcess() {
  if (!ChildRole().empty()) return false;
  EXPECT_EQ(RunChild(CurrentTestName(), "fresh"), 0);
  return true;
}

struct Created {
  HRESULT result;
  std::u16string name;  // what the object calls itself
};

// Creates a calculator of the class, asks its name, and lets it go.
inline Created Create(REFCLSID clsid, DWORD context = CLSCTX_INPROC_SERVER) {
  ITestCalculator* calculator = nullptr;
  Created created{
      CoCreateInstance(clsid, nullptr, context, __uuidof(ITestCalculator), reinterpret_cast<void**>(&calculator)), u""};
  if (SUCCEEDED(created.result)) {
    BSTR name = nullptr;
    EXPECT_EQ(calculator->GetName(&name), S_OK);
    created.name.assign(name, SysStringLen(name));
    SysFreeString(name);  // allocated by whichever library made the object
    calculator->Release();
  } else {
    EXPECT_EQ(calculator, nullptr);
  }
  return created;
}

inline const std::u16string& TestLibraryPath() {
  static const std::u16string path = U16(MAV_TESTCLASS_PATH);
  return path;
}

}  // namespace mav::test
