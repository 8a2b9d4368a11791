// CSrvObjCoClass<T, &CLSID_T>: the creators of a server class, as the module's object map and
// the system's own code use them. A server class is written
//   class CMyClass : public CSrvObjectRootEx<CSrvObjPolicy_Lock>,
//                    public CSrvObjCoClass<CMyClass, &CLSID_MyClass>,
//                    public IMyInterface {
//    public:
//     using SrvObjInterface = IMyInterface;
//     ...
//   };
// and is built as __CSrvObject<CMyClass>, stand-alone or inside an aggregate.
#pragma once

#include <new>

#include "srvobj/ComAggObject.h"
#include "srvobj/ComObject.h"
#include "srvobj/SrvObject.h"
#include "srvobj/SrvObjectLockable.h"

namespace mav::srvobj {

// Builds one Wrapper around outer (null for a stand-alone object) and asks it for riid. Any
// failure while it is built gives E_OUTOFMEMORY with nothing of it left; an answer other than
// S_OK destroys it again. The object is announced only once it is whole, so that the tracker
// can call it through the pointer it is handed.
template <class Wrapper>
HRESULT CreateSrvObject(void* outer, REFIID riid, void** object) noexcept {
  if (!object) return E_POINTER;
  *object = nullptr;
  Wrapper* created = nullptr;
  try {
    created = new (std::nothrow) Wrapper(outer);
    if (!created) return E_OUTOFMEMORY;
    created->FinalConstruct();
  } catch (...) {
    if (created) created->Destroy();
    return E_OUTOFMEMORY;
  }
  HRESULT result = created->QueryInterface(riid, object);
  created->EndConstruction();
  if (result != S_OK) {
    *object = nullptr;
    created->Destroy();
  }
  return result;
}

}  // namespace mav::srvobj

template <class T, const CLSID* pclsid>
class CSrvObjCoClass {
 public:
  // The aggregatable creator: without an outer object a stand-alone object, with one an
  // aggregate, whose IUnknown the outer object must ask for (the class factory sees to that).
  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) {
    if (outer) return mav::srvobj::CreateSrvObject<CComAggObject<__CSrvObject<T>>>(outer, riid, object);
    return mav::srvobj::CreateSrvObject<CComObject<__CSrvObject<T>>>(nullptr, riid, object);
  }
  // A stand-alone object, asked for Q.
  template <class Q>
  static HRESULT CreateInstance(Q** object) {
    return CreateInstance(nullptr, __uuidof(Q), reinterpret_cast<void**>(object));
  }

  static const CLSID& GetObjectCLSID() { return *pclsid; }

 protected:
  CSrvObjCoClass() = default;
  ~CSrvObjCoClass() = default;
};
