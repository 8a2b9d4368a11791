#include "srvobj/SrvObjectRoot.h"

#include "srvobj/MavContext.h"

void CSrvObjectRoot::RegisterSrvObject(const char* name) {
  m_objName = name;
  CMavContext* context = CMavContext::Instance();
  // The tracker gets no reference: it must not keep the object alive.
  if (context->IsObjTrackingEnabled()) context->GetObjTracker()->AddObject(&m_objInfo);
}

void CSrvObjectRoot::UnregisterSrvObject() noexcept {
  // Whether to withdraw is decided now, not by what was done at construction. A context that
  // cannot be built (the object's construction then failed on it too) means no tracking: the
  // object is on its way out and nothing may stop it.
  try {
    CMavContext* context = CMavContext::Instance();
    if (context->IsObjTrackingEnabled() && m_objName) context->GetObjTracker()->RemoveObject(&m_objInfo);
  } catch (...) {
  }
}

ULONG CSrvObjectRoot::CObjInfo::AddRef() { return static_cast<IServerObject&>(m_root).AddRef(); }

ULONG CSrvObjectRoot::CObjInfo::Release() { return static_cast<IServerObject&>(m_root).Release(); }

HRESULT CSrvObjectRoot::CObjInfo::GetObjName(const char** name) {
  if (!name) return E_POINTER;
  *name = m_root.m_objName;
  return S_OK;
}

HRESULT CSrvObjectRoot::CObjInfo::GetObjPtr(IServerObject** object) {
  if (!object) return E_POINTER;
  *object = &m_root;
  return S_OK;
}

HRESULT CSrvObjectRoot::CObjInfo::GetObjRefCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = m_root.RefCountWord();
  return S_OK;
}
