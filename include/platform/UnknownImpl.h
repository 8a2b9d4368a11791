// IUnknown for an object of ours answering the listed interfaces: its references counted from
// 0, the object deleted at its last Release. An interface a listed one derives from, or one
// answered only at times, is found by overriding FindInterface.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "platform/Unknown.h"
#include "platform/WinError.h"

namespace mav::platform {

template <class... Interfaces>
class UnknownImpl : public Interfaces... {
 public:
  UnknownImpl() = default;
  virtual ~UnknownImpl() = default;
  UnknownImpl(const UnknownImpl&) = delete;
  UnknownImpl& operator=(const UnknownImpl&) = delete;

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

// A new T built from args and asked for riid: E_OUTOFMEMORY when it cannot be made, otherwise
// what QueryInterface says. The object lives only as long as *object holds it.
template <class T, class... Args>
HRESULT NewObject(REFIID riid, void** object, Args&&... args) {
  T* created = new (std::nothrow) T(std::forward<Args>(args)...);
  if (!created) return E_OUTOFMEMORY;
  created->AddRef();
  const HRESULT hr = created->QueryInterface(riid, object);
  created->Release();
  return hr;
}

}  // namespace mav::platform
