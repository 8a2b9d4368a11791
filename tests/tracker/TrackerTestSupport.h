// What the object tracker's tests share: the component registered in the test's machine and
// created through COM, and objects of the tests' own that describe themselves to it.
#pragma once

#include <string>
#include <vector>

#include "platform/ComPtr.h"
#include "tracker/ServerObjectInterfaces.h"

namespace mav::test {

// The tracker library, loaded for the whole process and registered; its exported entry point.
void* TrackerLibraryEntry(const char* name);
HRESULT RegisterTrackerLibrary();

CComPtr<IMavSrvObjTracker> NewTracker();
std::vector<std::u16string> LiveObjects(IMavSrvObjTracker* tracker);

// Sets MAV_TRACK_OBJECTS as the role names it ("unset" unsets it) before the tracker is asked.
void ApplyTrackingRole(const std::string& role);

// An object that says its name and nothing else; its references are not counted.
class NamedInfo final : public IMavSrvObjInfo {
 public:
  explicit NamedInfo(const char* name) : m_name(name) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetObjName(const char** name) override;
  HRESULT STDMETHODCALLTYPE GetObjPtr(IServerObject** object) override;
  HRESULT STDMETHODCALLTYPE GetObjRefCount(LONG* count) override;

 private:
  const char* m_name;
};

}  // namespace mav::test
