#include "SettingsLayoutCommit.h"

#include "MigrationManager.h"

namespace mavstorage {

HRESULT CommitSettingsLayout(IMavStorageMigrationManager& manager, std::string& step,
                             std::optional<HRESULT>& restored) {
  restored.reset();
  // Made first: once the stored layout is emptied, the settings may no longer be readable.
  CComPtr<IMavStorageMigrationManager> keeper;
  HRESULT hr = InitializeMigrationManager(keeper, step);
  if (FAILED(hr)) {
    step += " (of the manager that keeps the stored layout)";
    return hr;
  }
  step = "Reset";
  hr = manager.Reset();
  if (FAILED(hr)) return hr;
  step = "CommitConfig (the empty layout)";
  hr = manager.CommitConfig();
  if (SUCCEEDED(hr)) {
    step = "Reload";
    hr = manager.Reload();
  }
  if (SUCCEEDED(hr)) {
    step = "CommitConfig (the settings layout)";
    hr = manager.CommitConfig();
  }
  if (FAILED(hr)) restored = keeper->CommitConfig();
  return hr;
}

}  // namespace mavstorage
