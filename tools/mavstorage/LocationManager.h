// The storage manager objects the commands talk to, and the COM initialisation they need.
#pragma once

#include <string>

#include "MavStorageMgr.h"

namespace mavstorage {

// The location manager, from the module the registry names (CoCreateInstance), like any client.
HRESULT CreateLocationManager(IMavStorageLocationManager** manager);

// The calling thread in the multithreaded apartment for the life of the object.
class ComApartment {
 public:
  ComApartment() : m_result(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(m_result)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT Result() const { return m_result; }

 private:
  HRESULT m_result;
};

// The block GetStorageLocationData hands out, freed as the interface requires: each path
// with SysFreeString, then the array with CoTaskMemFree.
class LocationDataList {
 public:
  LocationDataList() = default;
  ~LocationDataList();
  LocationDataList(const LocationDataList&) = delete;
  LocationDataList& operator=(const LocationDataList&) = delete;

  ULONG* CountOut() { return &m_count; }
  StorageLocationData** ItemsOut() { return &m_items; }
  ULONG size() const { return m_items ? m_count : 0; }
  const StorageLocationData& operator[](ULONG i) const { return m_items[i]; }

 private:
  ULONG m_count = 0;
  StorageLocationData* m_items = nullptr;
};

// "index", "content" or "index+content" for a location's type bits.
const char* LocationTypeText(LONG type);

// A location manager that has read the settings (Initialize(0, 0): the default index
// spaces). On failure, step names the call that failed.
HRESULT InitializeLocationManager(CComPtr<IMavStorageLocationManager>& manager, std::string& step);

}  // namespace mavstorage
