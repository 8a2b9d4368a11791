/*
 * Ties the module lock to the reference count crossing between one and two, and passes object
 * creation on to the creator function it was built with.
 */
#include "module/CachedClassFactory.h"

#include <new>

#include "srvobj/ModuleLock.h"

namespace mav::module {

CCachedClassFactory* CCachedClassFactory::Create(Creator creator) {
  return new (std::nothrow) CCachedClassFactory(creator);
}

ULONG CCachedClassFactory::AddRef() {
  const ULONG count = UnknownImpl::AddRef();
  // Only the step from 1 to 2 locks; a third reference returns 3 and adds no lock, so the single
  // unlock in Release balances it.
  if (count == 2) srvobj::ModuleLock();
  return count;
}

// The count alone is used after the base's Release: at 0 the object is gone.
ULONG CCachedClassFactory::Release() {
  const ULONG count = UnknownImpl::Release();
  if (count == 1) srvobj::ModuleUnlock();
  return count;
}

HRESULT CCachedClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  return m_creator(outer, riid, object);
}

HRESULT CCachedClassFactory::LockServer(BOOL lock) {
  if (lock)
    srvobj::ModuleLock();
  else
    srvobj::ModuleUnlock();
  return S_OK;
}

}  // namespace mav::module
