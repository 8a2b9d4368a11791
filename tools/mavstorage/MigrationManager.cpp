/*
 * Creates the COM objects that the migration commands work with; COM must be initialised on the
 * calling thread, and a manager is ready for use only when its creation and Initialize both
 * succeeded.
 */
#include "MigrationManager.h"

namespace mavstorage {

HRESULT InitializeMigrationManager(CComPtr<IMavStorageMigrationManager>& manager, std::string& step) {
  step = "creating the migration manager";
  HRESULT hr = manager.CoCreateInstance(CLSID_MavStorageMigrationManager);
  if (FAILED(hr)) return hr;
  step = "Initialize";
  return manager->Initialize();
}

HRESULT CreateLocationSet(CComPtr<IMavStorageLocationSet>& set) {
  return set.CoCreateInstance(CLSID_MavStorageLocationSet);
}

}  // namespace mavstorage
