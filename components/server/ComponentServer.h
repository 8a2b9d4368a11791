// What every in-process component library of the suite needs: its lock count, reference-counted
// objects, a class factory, and the registry entries that let CoCreateInstance find it.
#pragma once

#include <new>

#include "platform/ComRuntime.h"
#include "platform/UnknownImpl.h"

namespace mav::component {

// Live objects, class factories handed out and LockServer calls of the library it is linked
// into (each component library links its own copy and exports none of it).
class ServerLock {
 public:
  static void Lock();
  static void Unlock();
  static bool Unused();
};

// IUnknown for an object of the library answering the listed interfaces (see UnknownImpl).
// Every live object locks its library.
template <class... Interfaces>
class ComObject : public platform::UnknownImpl<Interfaces...> {
 public:
  ComObject() { ServerLock::Lock(); }
  ~ComObject() override { ServerLock::Unlock(); }
};

// Builds T (a ComObject with a default constructor) for each CreateInstance. No aggregation.
template <class T>
class ClassFactory : public ComObject<IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return platform::NewObject<T>(riid, object);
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
  return platform::NewObject<ClassFactory<T>>(riid, object);
}

// Writes HKCR\CLSID\{clsid} (default: description) with InprocServer32 (default: the path of
// the library holding addressInLibrary; ThreadingModel "Free").
HRESULT RegisterServer(REFCLSID clsid, const WCHAR* description, const void* addressInLibrary);
// Removes HKCR\CLSID\{clsid} and everything below it; a class not registered is no failure.
HRESULT UnregisterServer(REFCLSID clsid);

}  // namespace mav::component

// The four entry points of a component library serving the one class Class under clsid.
#define MAV_COMPONENT_ENTRY_POINTS(Class, clsid, description)                                                  \
  namespace {                                                                                                  \
  const char kInThisLibrary = 0; /* an address inside this library names its file for the registry */          \
  }                                                                                                            \
  extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID requested, REFIID riid, \
                                                                              void** object) {                 \
    return ::mav::component::GetClassObject<Class>(clsid, requested, riid, object);                            \
  }                                                                                                            \
  extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {                                \
    return ::mav::component::ServerLock::Unused() ? S_OK : S_FALSE;                                            \
  }                                                                                                            \
  extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {                              \
    return ::mav::component::RegisterServer(clsid, description, &kInThisLibrary);                              \
  }                                                                                                            \
  extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {                            \
    return ::mav::component::UnregisterServer(clsid);                                                          \
  }
