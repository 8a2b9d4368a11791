// A small in-process server for the COM runtime's tests: one class, a class factory, and the
// two exports a server library has. Everything else stays hidden.
#include <atomic>

#include "platform/UnknownImpl.h"
#include "platform/testclass/TestClass.h"

// C linkage keeps the plain name that a lookup by name needs, and default visibility exports it
// even when the build hides symbols.
#define MAV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Objects and factories alive plus server locks; the library may go when it is 0.
std::atomic<long> g_inUse{0};

// Counted in g_inUse while it lives.
template <class Interface>
class RefCounted : public mav::platform::UnknownImpl<Interface> {
 public:
  RefCounted() { ++g_inUse; }
  ~RefCounted() override { --g_inUse; }
};

class Calculator final : public RefCounted<ITestCalculator> {
 public:
  HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG* sum) override {
    if (!sum) return E_POINTER;
    *sum = a + b;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(u"calculator from the test library");
    return *name ? S_OK : E_OUTOFMEMORY;
  }
};

class Factory final : public RefCounted<IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return mav::platform::NewObject<Calculator>(riid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      ++g_inUse;
    else
      --g_inUse;
    return S_OK;
  }
};

}  // namespace

MAV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_TestCalculator) return CLASS_E_CLASSNOTAVAILABLE;
  return mav::platform::NewObject<Factory>(riid, object);
}

// S_FALSE is a success code too, so a caller has to compare with S_OK.
MAV_EXPORT HRESULT DllCanUnloadNow() { return g_inUse.load() == 0 ? S_OK : S_FALSE; }
