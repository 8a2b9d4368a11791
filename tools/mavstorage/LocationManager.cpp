/*
 * Creates and initialises the location manager for the commands, frees the location list it hands
 * out and puts location types into words.
 */
#include "LocationManager.h"

namespace mavstorage {

HRESULT CreateLocationManager(IMavStorageLocationManager** manager) {
  return CoCreateInstance(CLSID_MavStorageLocationManager, nullptr, CLSCTX_ALL, IID_IMavStorageLocationManager,
                          reinterpret_cast<void**>(manager));
}

LocationDataList::~LocationDataList() {
  // size() is 0 while the array is null, so a list that was never filled is destroyed without
  // reading an item.
  for (ULONG i = 0; i < size(); ++i) SysFreeString(m_items[i].path);
  CoTaskMemFree(m_items);
}

const char* LocationTypeText(LONG type) {
  switch (type) {
    case 1:
      return "content";
    case 2:
      return "index";
    case 3:
      return "index+content";
    default:
      return "none";
  }
}

HRESULT InitializeLocationManager(CComPtr<IMavStorageLocationManager>& manager, std::string& step) {
  // Set before each call, so that on failure it names the one that failed.
  step = "creating the location manager";
  HRESULT hr = CreateLocationManager(&manager);
  if (FAILED(hr)) return hr;
  step = "Initialize";
  return manager->Initialize(0, 0);
}

}  // namespace mavstorage
