/*
 * Translates calls on the shared table into COM results and keeps no state of its own. S_FALSE
 * marks a plain no or a call that changed nothing, so a caller that tests only with SUCCEEDED does
 * not see the difference.
 */
#include "components/tracker/ObjectTracker.h"

#include <new>

#include "components/tracker/LiveObjectTable.h"
#include "components/tracker/TrackingSetting.h"

namespace mav::tracker {

HRESULT ObjectTracker::GetObjectCount(ULONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<ULONG>(LiveObjectTable::Instance().Count());
  return S_OK;
}

HRESULT ObjectTracker::IsTrackingEnabled() { return TrackingRequested() ? S_OK : S_FALSE; }

// Objects are kept whatever the setting says: an announcement is the caller's decision.
HRESULT ObjectTracker::AddObject(IMavSrvObjInfo* info) {
  if (!info) return E_POINTER;
  // Adding to the map allocates, and an exception must not leave a COM method.
  try {
    return LiveObjectTable::Instance().Add(info) ? S_OK : S_FALSE;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT ObjectTracker::RemoveObject(IMavSrvObjInfo* info) {
  if (!info) return E_POINTER;
  return LiveObjectTable::Instance().Remove(info) ? S_OK : S_FALSE;
}

HRESULT ObjectTracker::GetLiveObjects(IEnumString** names) {
  if (!names) return E_POINTER;
  *names = nullptr;
  try {
    // Names returns a finished copy, so the enumerator is made after the table's lock is released.
    return mav::platform::CreateEnumString(LiveObjectTable::Instance().Names(), names);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace mav::tracker
