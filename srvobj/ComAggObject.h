// The aggregate: CComAggObject is the non-delegating IUnknown an outer object holds, with its
// own count; it contains the server object as a CComContainedObject, whose IUnknown methods
// all go to the outer object. The aggregate locks the module as a stand-alone object does.
#pragma once

#include "srvobj/ComObjectRoot.h"
#include "srvobj/ModuleLock.h"

template <class Base>
class CComContainedObject final : public Base {
 public:
  explicit CComContainedObject(void* outer) : Base(static_cast<IUnknown*>(outer)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return this->OuterQueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->OuterAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return this->OuterRelease(); }

  IUnknown* GetControllingUnknown() const noexcept { return this->m_pOuterUnknown; }
};

template <class Contained>
class CComAggObject final : public IUnknown, public CComObjectRootEx<CComMultiThreadModelNoCS> {
 public:
  explicit CComAggObject(void* outer) : m_contained(outer) { mav::srvobj::ModuleLock(); }
  ~CComAggObject() {
    MarkDestroyed();
    mav::srvobj::ModuleUnlock();
  }

  // IUnknown is this object itself; everything else comes from the contained object's table,
  // with the reference going to the outer object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown) {
      AddRef();
      *object = static_cast<IUnknown*>(this);
      return S_OK;
    }
    return m_contained.InternalQueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG count = InternalRelease();
    if (count == 0) {
      mav::srvobj::ModuleLock();
      delete this;
      mav::srvobj::ModuleUnlock();
    }
    return count;
  }

  CComContainedObject<Contained> m_contained;
};
