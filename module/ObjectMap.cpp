/*
 * Holds the table that ties each class identifier to its registry script, its creator and a
 * class-object slot that starts empty. The module calls CreateClassObject through an entry on
 * first request and stores the resulting factory in the slot.
 */
#include "module/ObjectMap.h"

#include "MavStorageMgr.h"
#include "migration/MavStorageMigrationManager.h"
#include "module/ModuleResources.h"
#include "storage/MavStorageLocationManager.h"
#include "storage/MavStorageLocationSet.h"

namespace mav::module {

namespace {

HRESULT CreateClassObject(CCachedClassFactory::Creator createInstance, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  CCachedClassFactory* factory = CCachedClassFactory::Create(createInstance);
  if (!factory) return E_OUTOFMEMORY;
  // Its first reference is the one asked for here, which the cache keeps: it does not lock
  // the module.
  HRESULT hr = factory->QueryInterface(riid, object);
  if (FAILED(hr)) {
    // A failed query leaves the new factory at count 0, where nothing would free it. Counting 0,
    // 1, 0 destroys it and never reaches the module lock.
    factory->AddRef();
    factory->Release();
  }
  return hr;
}

ObjectMapEntry g_objectMap[] = {
    {&CLSID_MavStorageLocationManager,
     IDR_MAVSTORAGELOCATIONMANAGER,
     &CreateClassObject,
     &CMavStorageLocationManager::CreateInstance,
     {nullptr}},
    {&CLSID_MavStorageLocationSet,
     IDR_MAVSTORAGELOCATIONSET,
     &CreateClassObject,
     &CMavStorageLocationSet::CreateInstance,
     {nullptr}},
    {&CLSID_MavStorageMigrationManager,
     IDR_MAVSTORAGEMIGRATIONMANAGER,
     &CreateClassObject,
     &CMavStorageMigrationManager::CreateInstance,
     {nullptr}},
};

}  // namespace

ObjectMapEntry* ObjectMapBegin() { return g_objectMap; }
// One past the last entry, computed from the table, so an added class is walked too.
ObjectMapEntry* ObjectMapEnd() { return g_objectMap + sizeof(g_objectMap) / sizeof(g_objectMap[0]); }

}  // namespace mav::module
