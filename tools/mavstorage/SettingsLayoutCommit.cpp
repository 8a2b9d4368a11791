#include "SettingsLayoutCommit.h"

#include "platform/RegistryTransaction.h"

namespace mavstorage {

HRESULT CommitSettingsLayout(IMavStorageMigrationManager& manager, std::string& step) {
  HRESULT hr = S_OK;
  bool began = false;
  // Every registry call this thread makes on the machine hive inside joins the transaction:
  // the manager's commits and reads, and the values the reload's location manager reads, which
  // then see the emptied layout. Nothing in the sequence reaches the hive from another thread.
  const LSTATUS status = RegRunTransaction(HKEY_LOCAL_MACHINE, [&]() -> LSTATUS {
    began = true;
    step = "Reset";
    hr = manager.Reset();
    if (SUCCEEDED(hr)) {
      step = "CommitConfig (the empty layout)";
      hr = manager.CommitConfig();
    }
    if (SUCCEEDED(hr)) {
      step = "Reload";
      hr = manager.Reload();
    }
    if (SUCCEEDED(hr)) {
      step = "CommitConfig (the settings layout)";
      hr = manager.CommitConfig();
    }
    // Anything but ERROR_SUCCESS rolls every write back; the step's own result is in hr.
    return SUCCEEDED(hr) ? ERROR_SUCCESS : ERROR_CANCELLED;
  });
  if (FAILED(hr)) return hr;
  if (status != ERROR_SUCCESS) {
    step = began ? "writing the machine registry" : "opening the machine registry for writing";
    return HRESULT_FROM_WIN32(static_cast<unsigned long>(status));
  }
  return S_OK;
}

}  // namespace mavstorage
