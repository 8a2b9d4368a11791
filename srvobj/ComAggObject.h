// The aggregate: CComAggObject is the non-delegating IUnknown an outer object holds, with its
// own count; it contains the server object as a CComContainedObject, whose IUnknown methods
// all go to the outer object. The aggregate locks the module, announces and withdraws the
// contained object as a stand-alone object does for itself.
#pragma once

#include <atomic>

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
  explicit CComAggObject(void* outer) : m_contained(outer) {}
  ~CComAggObject() { Retire(); }

  // The creator's protocol, as for a stand-alone object (CComObject).
  void FinalConstruct() {
    m_contained.AnnounceSrvObject();
    mav::srvobj::ModuleLock();
    m_holdsModule = true;
  }
  void EndConstruction() noexcept { m_constructing.store(false, std::memory_order_release); }
  void Destroy() noexcept {
    mav::srvobj::ModuleLock();
    Retire();
    m_contained.WithdrawSrvObject();
    delete this;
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
    if (count == 0 && !m_constructing.load(std::memory_order_acquire)) Destroy();
    return count;
  }

  CComContainedObject<Contained> m_contained;

 private:
  void Retire() noexcept {
    MarkDestroyed();
    if (m_holdsModule) {
      m_holdsModule = false;
      mav::srvobj::ModuleUnlock();
    }
  }

  bool m_holdsModule = false;
  std::atomic<bool> m_constructing{true};
};
