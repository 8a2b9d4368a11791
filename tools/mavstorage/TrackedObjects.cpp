/*
 * Switches object tracking on through an environment variable and, after the command, asks the
 * tracker over COM for the names it still holds, printing one line for each.
 */
#include "TrackedObjects.h"

#include <cstdlib>
#include <iostream>

#include "LocationManager.h"
#include "Results.h"
#include "platform/EnumString.h"
#include "platform/WideString.h"
#include "tracker/ServerObjectInterfaces.h"

namespace mavstorage {

void StartTrackingObjects() { setenv("MAV_TRACK_OBJECTS", "1", 1); }

bool ReportLiveObjects() {
  // Declared first so that it is destroyed last: both smart pointers release their interfaces
  // before it goes.
  ComApartment apartment;
  CComPtr<IMavSrvObjTrackerReport> report;
  HRESULT hr = apartment.Result();
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(CLSID_MavSrvObjTracker, nullptr, CLSCTX_ALL, __uuidof(IMavSrvObjTrackerReport),
                          reinterpret_cast<void**>(&report));
  CComPtr<IEnumString> names;
  if (SUCCEEDED(hr)) hr = report->GetLiveObjects(&names);
  if (FAILED(hr)) {
    PrintFailure("--track-objects", "asking the object tracker", hr);
    return false;
  }
  size_t alive = 0;
  LPOLESTR name = nullptr;
  while (names->Next(1, &name, nullptr) == S_OK) {
    std::cerr << "mavstorage: object still alive: " << mav::platform::Utf16ToUtf8(name) << '\n';
    // Next hands over ownership of each string, so it is freed once printed.
    CoTaskMemFree(name);
    ++alive;
  }
  if (alive == 0) std::cerr << "mavstorage: objects still alive: none\n";
  return alive == 0;
}

}  // namespace mavstorage
