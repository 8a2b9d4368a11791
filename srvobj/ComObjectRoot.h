// The reference-count word that every server object and every aggregate starts from. Counts
// change by interlocked operations only. In an object that lives inside an aggregate the same
// word holds the outer object's address instead, and the count lives in the aggregate.
#pragma once

#include <limits>

#include "platform/CriticalSection.h"
#include "platform/Unknown.h"

// Free-threaded: interlocked counts and no per-object lock of the root's own (a class that
// needs one takes the server object's lock).
struct CComMultiThreadModelNoCS {};

template <class ThreadModel>
class CComObjectRootEx;

template <>
class CComObjectRootEx<CComMultiThreadModelNoCS> {
 public:
  CComObjectRootEx(const CComObjectRootEx&) = delete;
  CComObjectRootEx& operator=(const CComObjectRootEx&) = delete;

  ULONG InternalAddRef() noexcept { return static_cast<ULONG>(InterlockedIncrement(&m_dwRef)); }
  ULONG InternalRelease() noexcept { return static_cast<ULONG>(InterlockedDecrement(&m_dwRef)); }

  // For an object inside an aggregate: everything goes to the outer object.
  HRESULT OuterQueryInterface(REFIID riid, void** object) { return m_pOuterUnknown->QueryInterface(riid, object); }
  ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
  ULONG OuterRelease() { return m_pOuterUnknown->Release(); }

  // The word as it is now (in an aggregate, the low half of the outer object's address); it
  // may be read from any thread while the count changes.
  LONG RefCountWord() const noexcept { return __atomic_load_n(&m_dwRef, __ATOMIC_RELAXED); }

 protected:
  CComObjectRootEx() noexcept : m_pOuterUnknown(nullptr) {}
  ~CComObjectRootEx() = default;

  // A wrapper's destructor marks the word, so that a late use is seen for what it is.
  void MarkDestroyed() noexcept { __atomic_store_n(&m_dwRef, kDestroyedCount, __ATOMIC_RELAXED); }
  void SetOuterUnknown(IUnknown* outer) noexcept { m_pOuterUnknown = outer; }

  static constexpr LONG kDestroyedCount = -(std::numeric_limits<LONG>::max() / 2);

  union {
    LONG m_dwRef;
    IUnknown* m_pOuterUnknown;
  };
};
