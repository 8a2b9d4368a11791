// Class objects that the process provides itself, found before anything in the registry.
#include <mutex>
#include <new>
#include <vector>

#include "ComRuntimeParts.h"

namespace {

struct Registration {
  CLSID clsid;
  IUnknown* classObject;  // one reference, held until revoked
  DWORD context;
  DWORD cookie;
};

struct Registrations {
  std::mutex lock;
  std::vector<Registration> entries;  // in the order registered
  DWORD lastCookie = 0;
};

// Never destroyed: a class object must not be released after its library's code is gone.
Registrations& TheRegistrations() {
  static Registrations* registrations = new Registrations;
  return *registrations;
}

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags, DWORD* cookie) {
  (void)flags;
  if (cookie) *cookie = 0;
  if (!classObject || !cookie || !(context & CLSCTX_ALL)) return E_INVALIDARG;
  if (!mav::platform::com::ThreadMayUseCom()) return CO_E_NOTINITIALIZED;
  Registrations& registrations = TheRegistrations();
  std::lock_guard<std::mutex> lock(registrations.lock);
  DWORD next = registrations.lastCookie + 1;
  if (next == 0) next = 1;  // 0 never names a registration
  try {
    registrations.entries.push_back({clsid, classObject, context, next});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  classObject->AddRef();
  registrations.lastCookie = next;
  *cookie = next;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  Registrations& registrations = TheRegistrations();
  IUnknown* classObject = nullptr;
  {
    std::lock_guard<std::mutex> lock(registrations.lock);
    for (auto it = registrations.entries.begin(); it != registrations.entries.end(); ++it) {
      if (it->cookie == cookie) {
        classObject = it->classObject;
        registrations.entries.erase(it);
        break;
      }
    }
  }
  if (!classObject) return E_INVALIDARG;
  classObject->Release();  // outside the lock: the object may call back in as it goes
  return S_OK;
}

namespace mav::platform::com {

HRESULT GetRegisteredClassObject(REFCLSID clsid, DWORD context, REFIID riid, void** object) {
  Registrations& registrations = TheRegistrations();
  IUnknown* classObject = nullptr;
  {
    std::lock_guard<std::mutex> lock(registrations.lock);
    for (auto it = registrations.entries.rbegin(); it != registrations.entries.rend(); ++it) {
      if (it->clsid == clsid && (it->context & context)) {
        classObject = it->classObject;
        classObject->AddRef();  // keeps it alive should it be revoked while we ask it
        break;
      }
    }
  }
  if (!classObject) return REGDB_E_CLASSNOTREG;
  HRESULT result = classObject->QueryInterface(riid, object);
  classObject->Release();
  return result;
}

}  // namespace mav::platform::com
