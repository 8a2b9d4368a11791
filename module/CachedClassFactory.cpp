/*
 * Serves one class through the class-factory interface and ties its own reference count to the
 * module's lock count. The count is that of the cache plus the clients, so crossing between 1 and
 * 2 marks the first client coming or the last one going. CreateInstance leaves the building to the
 * creator.
 */
#include "module/CachedClassFactory.h"

#include <new>

#include "srvobj/ModuleLock.h"

namespace mav::module {

CCachedClassFactory* CCachedClassFactory::Create(Creator creator) {
  return new (std::nothrow) CCachedClassFactory(creator);
}

HRESULT CCachedClassFactory::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

ULONG CCachedClassFactory::AddRef() {
  // The test uses the value this increment returned, so of several threads adding references at
  // once exactly one sees 2 and locks.
  LONG count = ++m_refCount;
  if (count == 2) srvobj::ModuleLock();
  return static_cast<ULONG>(count);
}

ULONG CCachedClassFactory::Release() {
  LONG count = --m_refCount;
  if (count == 0)
    delete this;
  else if (count == 1)
    srvobj::ModuleUnlock();
  return static_cast<ULONG>(count);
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
