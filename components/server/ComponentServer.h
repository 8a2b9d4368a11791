// What every in-process component library of the suite needs: its lock count, reference-counted
// objects, a class factory, and the registry entries that let CoCreateInstance find it.
#pragma once

#include <atomic>
#include <new>

#include "platform/ComRuntime.h"

namespace mav::component {

// Live objects, class factories handed out and LockServer calls of the library it is linked
// into (each component library links its own copy and exports none of it).
class ServerLock {
 public:
  static void Lock();
  static void Unlock();
  static bool Unused();
};

// IUnknown for an object answering the listed interfaces; an interface a listed one derives
// from is answered by overriding FindInterface. Every live object locks its library.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() { ServerLock::Lock(); }
  virtual ~ComObject() { ServerLock::Unlock(); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = riid == IID_IUnknown ? static_cast<IUnknown*>(static_cast<FirstInterface*>(this)) : FindInterface(riid);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_refCount); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG count = --m_refCount;
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

 protected:
  virtual void* FindInterface(REFIID riid) {
    void* found = nullptr;
    ((found = found ? found : (riid == __uuidof(Interfaces) ? static_cast<Interfaces*>(this) : nullptr)), ...);
    return found;
  }

 private:
  template <class First, class...>
  struct Front {
    using type = First;
  };
  using FirstInterface = typename Front<Interfaces...>::type;

  std::atomic<LONG> m_refCount{0};
};

// Builds T (a ComObject with a default constructor) for each CreateInstance. No aggregation.
template <class T>
class ClassFactory : public ComObject<IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    T* created = new (std::nothrow) T;
    if (!created) return E_OUTOFMEMORY;
    created->AddRef();
    HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    lock ? ServerLock::Lock() : ServerLock::Unlock();
    return S_OK;
  }
};

// DllGetClassObject for a library with the one class T under clsid.
template <class T>
HRESULT GetClassObject(REFCLSID served, REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != served) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) ClassFactory<T>;
  if (!factory) return E_OUTOFMEMORY;
  factory->AddRef();
  HRESULT hr = factory->QueryInterface(riid, object);
  factory->Release();
  return hr;
}

// Writes HKCR\CLSID\{clsid} (default: description) with InprocServer32 (default: the path of
// the library holding addressInLibrary; ThreadingModel "Free").
HRESULT RegisterServer(REFCLSID clsid, const WCHAR* description, const void* addressInLibrary);
// Removes HKCR\CLSID\{clsid} and everything below it; a class not registered is no failure.
HRESULT UnregisterServer(REFCLSID clsid);

}  // namespace mav::component

// The four entry points of a component library serving the one class Class under clsid.
#define MAV_COMPONENT_ENTRY_POINTS(Class, clsid, description)                                                \
  namespace {                                                                                                \
  const char kInThisLibrary = 0; /* an address inside this library names its file for the registry */      \
  }                                                                                                          \
  extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID requested, REFIID riid, \
                                                                              void** object) {               \
    return ::mav::component::GetClassObject<Class>(clsid, requested, riid, object);                          \
  }                                                                                                          \
  extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {                              \
    return ::mav::component::ServerLock::Unused() ? S_OK : S_FALSE;                                          \
  }                                                                                                          \
  extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {                            \
    return ::mav::component::RegisterServer(clsid, description, &kInThisLibrary);                            \
  }                                                                                                          \
  extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {                          \
    return ::mav::component::UnregisterServer(clsid);                                                        \
  }
