// The stand-alone object wrapper: an object with its own IUnknown and reference count, which
// locks the module from its announcement to its destruction, and once more for the duration
// of the deletion that its last Release starts.
#pragma once

#include <atomic>

#include "srvobj/ModuleLock.h"

template <class Base>
class CComObject final : public Base {
 public:
  // The argument is the creators' common shape; a stand-alone object has no outer object.
  explicit CComObject(void* = nullptr) {}
  ~CComObject() { Retire(); }

  // The creator's step once the object is whole: announces it, then holds the module. Raises
  // when the process context cannot be built.
  void FinalConstruct() {
    this->AnnounceSrvObject();
    mav::srvobj::ModuleLock();
    m_holdsModule = true;
  }
  // Until the creator holds its reference, a count that comes back to 0 (a tracker taking and
  // dropping a reference while the object is announced) does not destroy the object.
  void EndConstruction() noexcept { m_constructing.store(false, std::memory_order_release); }

  // The end of the object, from its last Release or from a creator that does not hand it out:
  // withdrawn while it is still whole, then deleted, the deletion holding the module.
  void Destroy() noexcept {
    mav::srvobj::ModuleLock();
    Retire();
    this->WithdrawSrvObject();
    delete this;
    mav::srvobj::ModuleUnlock();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return this->InternalQueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG count = this->InternalRelease();
    if (count == 0 && !m_constructing.load(std::memory_order_acquire)) Destroy();
    return count;
  }

 private:
  // Marks the count word, so that references taken and dropped while the object withdraws
  // cannot start a second destruction, and gives up the object's lock on the module.
  void Retire() noexcept {
    this->MarkDestroyed();
    if (m_holdsModule) {
      m_holdsModule = false;
      mav::srvobj::ModuleUnlock();
    }
  }

  bool m_holdsModule = false;
  std::atomic<bool> m_constructing{true};
};
