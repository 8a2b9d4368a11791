// The stand-alone object wrapper: an object with its own IUnknown and reference count, which
// locks the module from its construction to its destruction, and once more for the duration
// of the deletion that its last Release starts.
#pragma once

#include "srvobj/ModuleLock.h"

template <class Base>
class CComObject final : public Base {
 public:
  // The argument is the creators' common shape; a stand-alone object has no outer object.
  explicit CComObject(void* = nullptr) { mav::srvobj::ModuleLock(); }
  ~CComObject() {
    this->MarkDestroyed();
    mav::srvobj::ModuleUnlock();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return this->InternalQueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG count = this->InternalRelease();
    if (count == 0) {
      mav::srvobj::ModuleLock();
      delete this;
      mav::srvobj::ModuleUnlock();
    }
    return count;
  }
};
