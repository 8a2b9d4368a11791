// __CSrvObject<T>: the type that is actually built for a server class T. It registers the
// object under T's class name when its wrapper is built, answers IServerObject's accessors,
// and holds the object's QueryInterface table: IUnknown and T's one interface, which T names
// with
//   using SrvObjInterface = IMyInterface;
// Everything else, IServerObject and IMavSrvObjInfo included, gives E_NOINTERFACE.
#pragma once

#include "srvobj/ClassName.h"
#include "tracker/ServerObjectInterfaces.h"

template <class T>
class __CSrvObject : public T {
 public:
  using SrvObjInterface = typename T::SrvObjInterface;

  // outer: the controlling object when this one lives inside an aggregate.
  explicit __CSrvObject(IUnknown* outer = nullptr) {
    if (outer) this->SetOuterUnknown(outer);
  }

  // For the wrapper, once the whole object is built and before any of it is taken apart: the
  // tracker may call the object through the pointer it is handed, which needs the wrapper's
  // IUnknown in place.
  void AnnounceSrvObject() { this->RegisterSrvObject(mav::srvobj::SrvObjClassName<T>()); }
  void WithdrawSrvObject() noexcept { this->UnregisterSrvObject(); }

  IUnknown* GetObjectUnknown() override { return static_cast<IServerObject*>(this); }
  IServerObject* GetObjectRoot() override { return this; }

  // The reference is added through the class interface: to the object's own count, or to the
  // outer object's inside an aggregate.
  HRESULT InternalQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == __uuidof(SrvObjInterface)) {
      SrvObjInterface* itf = static_cast<SrvObjInterface*>(this);
      itf->AddRef();
      *object = itf;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

 protected:
  ~__CSrvObject() = default;
};
