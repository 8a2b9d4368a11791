// The object tracker class: one COM object per CoCreateInstance, all of them over the
// library's one table of live objects.
#pragma once

#include "components/server/ComponentServer.h"
#include "tracker/ServerObjectInterfaces.h"

namespace mav::tracker {

class ObjectTracker : public mav::component::ComObject<IMavSrvObjTracker, IMavSrvObjTrackerReport> {
 public:
  HRESULT STDMETHODCALLTYPE GetObjectCount(ULONG* count) override;
  HRESULT STDMETHODCALLTYPE IsTrackingEnabled() override;
  HRESULT STDMETHODCALLTYPE AddObject(IMavSrvObjInfo* info) override;
  HRESULT STDMETHODCALLTYPE RemoveObject(IMavSrvObjInfo* info) override;

  HRESULT STDMETHODCALLTYPE GetLiveObjects(IEnumString** names) override;
};

}  // namespace mav::tracker
