// The opening of every command that asks a component: the thread in the multithreaded
// apartment, the component's object made ready, then the command's own calls on it.
#pragma once

#include <functional>
#include <string>

#include "DatabaseAdmin.h"
#include "LocationManager.h"
#include "MigrationManager.h"

namespace mavstorage {

template <class Interface>
using ObjectCalls = std::function<HRESULT(Interface& object)>;

// Runs calls on the object open(object, step) makes. step names the call a failure came from
// ("CoInitializeEx" when the apartment could not be entered), as PrintFailure shows it; calls
// keep it up to date. The object is released before the apartment is left.
template <class Interface, class Open>
HRESULT RunOnObject(std::string& step, Open open, const ObjectCalls<Interface>& calls) {
  ComApartment apartment;
  step = "CoInitializeEx";
  HRESULT hr = apartment.Result();
  if (FAILED(hr)) return hr;
  CComPtr<Interface> object;
  hr = open(object, step);
  return SUCCEEDED(hr) ? calls(*object) : hr;
}

// A location manager that has read the settings (InitializeLocationManager).
inline HRESULT WithLocationManager(std::string& step, const ObjectCalls<IMavStorageLocationManager>& calls) {
  return RunOnObject(step, InitializeLocationManager, calls);
}

// A migration manager that has planned (InitializeMigrationManager).
inline HRESULT WithMigrationManager(std::string& step, const ObjectCalls<IMavStorageMigrationManager>& calls) {
  return RunOnObject(step, InitializeMigrationManager, calls);
}

// The database component's administrative interface.
inline HRESULT WithDatabaseAdmin(std::string& step, const ObjectCalls<IMavDBAdmin>& calls) {
  return RunOnObject(
      step,
      [](CComPtr<IMavDBAdmin>& admin, std::string& at) {
        at = "opening the database component";
        return OpenDatabaseAdmin(admin);
      },
      calls);
}

}  // namespace mavstorage
