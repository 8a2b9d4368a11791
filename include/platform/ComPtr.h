// CComPtr: owns one reference to an interface and releases it on every way out.
#pragma once

#include <memory>
#include <utility>

#include "platform/ComRuntime.h"
#include "platform/Unknown.h"

// Ties a COM reference count to the lifetime of p. Copying or assigning a raw pointer adds a
// reference; moves, Attach and Detach hand an existing one over without AddRef; the destructor
// gives it back through Release.
template <class T>
class CComPtr {
 public:
  CComPtr() noexcept = default;
  CComPtr(T* pointer) noexcept : p(pointer) {  // NOLINT: implicit, as ATL's
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
  CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
  ~CComPtr() { Release(); }

  // AddRef comes before Release so that self-assignment never drops the count to zero: from 1 it
  // goes to 2, then back to 1.
  CComPtr& operator=(T* pointer) noexcept {
    if (pointer) pointer->AddRef();
    T* old = std::exchange(p, pointer);
    if (old) old->Release();
    return *this;
  }
  // The raw assignment takes its reference before it drops the old one, so self-assignment is safe.
  // NOLINTNEXTLINE(bugprone-unhandled-self-assignment,misc-unconventional-assign-operator)
  CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
  CComPtr& operator=(CComPtr&& other) noexcept {
    if (this != std::addressof(other)) {
      T* old = std::exchange(p, std::exchange(other.p, nullptr));
      if (old) old->Release();
    }
    return *this;
  }

  operator T*() const noexcept { return p; }
  T* operator->() const noexcept { return p; }
  T& operator*() const noexcept { return *p; }
  bool operator!() const noexcept { return p == nullptr; }

  // For out-parameters: the pointer must be empty, as a filled one would leak.
  T** operator&() noexcept { return &p; }

  // p is cleared first, so code run by the object's destruction finds null here, and a second call
  // does nothing.
  void Release() noexcept {
    T* old = std::exchange(p, nullptr);
    if (old) old->Release();
  }
  void Attach(T* pointer) noexcept {
    T* old = std::exchange(p, pointer);
    if (old) old->Release();
  }
  T* Detach() noexcept { return std::exchange(p, nullptr); }
  // An empty pointer yields S_OK with null; otherwise the caller must release the result.
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = p;
    if (p) p->AddRef();
    return S_OK;
  }

  // p must not be null, as it is dereferenced unchecked.
  template <class Q>
  HRESULT QueryInterface(Q** out) const noexcept {
    return p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(out));
  }

  // Writes straight into p without releasing it, so call this only while empty.
  HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) noexcept {
    return ::CoCreateInstance(clsid, outer, context, __uuidof(T), reinterpret_cast<void**>(&p));
  }

  T* p = nullptr;
};
