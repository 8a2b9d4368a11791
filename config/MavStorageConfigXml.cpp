/*
 * Fills the inherited layout from a newly created location manager, and does not support storing
 * one. Read empties the layout, asks the manager for its data through three checked calls, and
 * takes over the folder and locations only after all three succeed. Any exception on the way
 * empties the layout again and travels on to the caller.
 */
#include "config/MavStorageConfigXml.h"

#include "MavStorageMgr.h"
#include "diag/XvEx.h"
#include "platform/ComPtr.h"
#include "platform/TaskMemory.h"
#include "videolog/MavPrintRoot.h"

namespace {

// What GetStorageLocationData hands out, released on every way out.
struct LocationDataResult {
  ULONG leaveSpaceFree = 0;
  BSTR storageFolder = nullptr;
  ULONG count = 0;
  StorageLocationData* records = nullptr;

  LocationDataResult() = default;
  LocationDataResult(const LocationDataResult&) = delete;
  LocationDataResult& operator=(const LocationDataResult&) = delete;
  // The path strings go first, since they are reached through the array that is freed after them.
  // SysFreeString accepts null, so a folder that was never filled in needs no test.
  ~LocationDataResult() {
    if (records) {
      for (ULONG i = 0; i < count; ++i) SysFreeString(records[i].path);
      CoTaskMemFree(records);
    }
    SysFreeString(storageFolder);
  }
};

}  // namespace

void CMavStorageConfigXml::Read() {
  Clear();
  try {
    CComPtr<IMavStorageLocationManager> pStorageLocationManager;
    // The lines and texts are those the diagnostics have always named for these calls.
    XV::Check(pStorageLocationManager.CoCreateInstance(CLSID_MavStorageLocationManager), XV_SOURCE_FILE_NAME, 56,
              u"pStorageLocationManager.CoCreateInstance( CLSID_MavStorageLocationManager )");
    XV::Check(pStorageLocationManager->Initialize(0, 0), XV_SOURCE_FILE_NAME, 57,
              u"pStorageLocationManager->Initialize( 0, 0 )");
    // Declared after the manager, so the strings and records are released before it, also when the
    // check below raises.
    LocationDataResult data;
    XV::Check(pStorageLocationManager->GetStorageLocationData(&data.leaveSpaceFree, &data.storageFolder, &data.count,
                                                              &data.records),
              XV_SOURCE_FILE_NAME, 59,
              u"pStorageLocationManager->GetStorageLocationData( &leaveSpaceFree, &storageFolder, &count, "
              u"&pStorageLocationData )");
    m_leaveSpaceFree = data.leaveSpaceFree;
    SetStorageFolder(data.storageFolder);
    // A count that comes without records adds no locations.
    for (ULONG i = 0; data.records && i < data.count; ++i) {
      const StorageLocationData& record = data.records[i];
      AddLocation(StorageLocation{record.path, record.type});
    }
  } catch (...) {
    // A read that fails leaves an empty layout, not part of one.
    Clear();
    throw;
  }
}

void CMavStorageConfigXml::Commit() {
  XV::CMavPrintRoot(XV_SOURCE_FILE_NAME, 82).Printf(u"CMavStorageConfigXml::Commit() is not supported.", E_NOTIMPL);
}
