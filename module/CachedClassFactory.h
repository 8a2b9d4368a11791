// The class object of a class in the object map: builds the class's objects and keeps the
// module loaded while clients hold it. The module's cache holds its first reference; a client
// reference that raises the count to 2 locks the module, and the release that brings it back
// to 1 unlocks it.
#pragma once

#include "platform/UnknownImpl.h"

namespace mav::module {

class CCachedClassFactory final : public platform::UnknownImpl<IClassFactory> {
 public:
  // The class's creator: stand-alone without an outer object, aggregated with one.
  typedef HRESULT (*Creator)(IUnknown* outer, REFIID riid, void** object);

  // A new class object with no reference yet; null when out of memory.
  static CCachedClassFactory* Create(Creator creator);

  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // E_POINTER for a null out pointer; CLASS_E_NOAGGREGATION for an outer object with any
  // interface but IUnknown; otherwise the creator's result.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  // Locks (TRUE) or unlocks the module; always S_OK.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  explicit CCachedClassFactory(Creator creator) : m_creator(creator) {}
  ~CCachedClassFactory() override = default;

  Creator m_creator;
};

}  // namespace mav::module
