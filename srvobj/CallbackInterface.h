// An interface handed out on the side of an object: its own table of functions, whose
// QueryInterface answers IUnknown and the interface itself with this same pointer, while the
// references it takes are the holding object's (AddRef and Release stay for it to supply).
// The object's own QueryInterface never leads here.
#pragma once

#include "platform/Unknown.h"

namespace XV {

template <class Itf>
class CCallbackInterfaceWRefImplT : public Itf {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == __uuidof(Itf)) {
      this->AddRef();
      *object = static_cast<Itf*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

 protected:
  CCallbackInterfaceWRefImplT() = default;
  ~CCallbackInterfaceWRefImplT() = default;
};

}  // namespace XV
