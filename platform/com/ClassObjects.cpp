// Finding a class object and creating objects from it.
#include <new>

#include "ComRuntimeParts.h"

namespace {

using mav::platform::com::ClassObjectStep;

// The class object for clsid asked for riid, from the process's registrations or else from
// the library the registry names, with then run on it (when given) before the library may go.
HRESULT FindClassObject(REFCLSID clsid, DWORD context, REFIID riid, void** object, ClassObjectStep then,
                        void* thenContext) {
  using namespace mav::platform::com;
  if (!(context & CLSCTX_ALL)) return E_INVALIDARG;
  if (!ThreadMayUseCom()) return CO_E_NOTINITIALIZED;

  HRESULT result = GetRegisteredClassObject(clsid, context, riid, object);
  if (result != REGDB_E_CLASSNOTREG) return (SUCCEEDED(result) && then) ? then(*object, thenContext) : result;
  // Only in-process servers are kept in the registry here.
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;

  std::string path;
  result = FindInprocServerPath(clsid, &path);
  if (FAILED(result)) return result;
  return GetLibraryClassObject(path, clsid, riid, object, then, thenContext);
}

// The entry points are C functions: running out of memory while the class is looked up (its
// registry path, the table of loaded libraries) is a result like any other.
HRESULT FindClassObjectOrFail(REFCLSID clsid, DWORD context, REFIID riid, void** object, ClassObjectStep then,
                              void* thenContext) noexcept {
  try {
    return FindClassObject(clsid, context, riid, object, then, thenContext);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

struct Creation {
  IUnknown* outer;
  REFIID riid;
  void** object;
};

// Creates the object and lets go of the factory, so the library sees no factory left over.
HRESULT CreateWithFactory(void* classObject, void* context) {
  auto* factory = static_cast<IClassFactory*>(classObject);
  auto* creation = static_cast<Creation*>(context);
  if (!factory) return E_UNEXPECTED;  // a server that claimed success without an object
  HRESULT result = factory->CreateInstance(creation->outer, creation->riid, creation->object);
  factory->Release();
  return result;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (reserved) return E_INVALIDARG;  // server information names another machine: not here
  HRESULT result = FindClassObjectOrFail(clsid, context, riid, object, nullptr, nullptr);
  if (FAILED(result)) *object = nullptr;
  return result;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  Creation creation{outer, riid, object};
  HRESULT result = FindClassObjectOrFail(clsid, context, IID_IClassFactory, reinterpret_cast<void**>(&factory),
                                         CreateWithFactory, &creation);
  if (FAILED(result)) *object = nullptr;
  return result;
}
