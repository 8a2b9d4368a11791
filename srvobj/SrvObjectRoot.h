// The root of every server object: the reference-count word, the object's class name, and its
// announcement to the outside object tracker once it is built and its withdrawal before it is
// taken apart, whenever the process context says objects are tracked.
#pragma once

#include "srvobj/ComObjectRoot.h"
#include "srvobj/SrvObjInfoImpl.h"
#include "tracker/ServerObjectInterfaces.h"

class CSrvObjectRoot : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IServerObject {
 public:
  CSrvObjectRoot(const CSrvObjectRoot&) = delete;
  CSrvObjectRoot& operator=(const CSrvObjectRoot&) = delete;

 protected:
  CSrvObjectRoot() noexcept : m_objInfo(*this) {}
  ~CSrvObjectRoot() = default;

  // Stores the name (a static string) and announces the object when objects are tracked.
  // Raises XV::XvEx2 when the process context cannot be built. The object must be whole: the
  // tracker may use the pointer it is given as the object's COM pointer during the call.
  void RegisterSrvObject(const char* name);
  // Withdraws a registered object when objects are tracked now; never raises. Called once,
  // while the object is still whole, for the same reason.
  void UnregisterSrvObject() noexcept;

 private:
  // What the tracker is handed: not reachable through the object's QueryInterface, and
  // answered without the object's lock. It lives as long as the root, so the tracker can read
  // it until the withdrawal returns.
  class CObjInfo final : public IMavSrvObjInfoImpl {
   public:
    explicit CObjInfo(CSrvObjectRoot& root) noexcept : m_root(root) {}
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetObjName(const char** name) override;
    HRESULT STDMETHODCALLTYPE GetObjPtr(IServerObject** object) override;
    HRESULT STDMETHODCALLTYPE GetObjRefCount(LONG* count) override;

   private:
    CSrvObjectRoot& m_root;
  };

  const char* m_objName = nullptr;  // not owned; null until registration
  CObjInfo m_objInfo;
};
