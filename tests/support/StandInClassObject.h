// A class object for tests that register a stand-in class with CoRegisterClassObject: it lives
// as long as the test holds it (its count is not kept), refuses aggregation, and makes each
// object with the function it was given.
#pragma once

#include <functional>
#include <utility>

#include "platform/Unknown.h"
#include "platform/WinError.h"

namespace mav::test {

class StandInClassObject final : public IClassFactory {
 public:
  // Fills *object with the interface riid of a new object, or fails.
  using Create = std::function<HRESULT(REFIID riid, void** object)>;

  explicit StandInClassObject(Create create) : m_create(std::move(create)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return m_create(riid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  Create m_create;
};

}  // namespace mav::test
