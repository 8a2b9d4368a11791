#include "SettingsLayoutCommit.h"

#include "StoredLayoutBackup.h"
#include "config/MavStorageConfigReg.h"
#include "platform/RegistryTransaction.h"

namespace mavstorage {

namespace {

HRESULT FromWin32(LSTATUS status) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(status)); }

}  // namespace

HRESULT CommitSettingsLayout(IMavStorageMigrationManager& manager, std::string& step, const CommitOptions& options) {
  HRESULT hr = S_OK;
  bool began = false;
  bool finished = false;
  LayoutChange change;
  // Every registry call this thread makes on the machine hive inside joins the transaction:
  // the manager's commits and reads, and the values the reload's location manager reads, which
  // then see the emptied layout. Nothing in the sequence reaches the hive from another thread.
  const LSTATUS status = RegRunTransaction(HKEY_LOCAL_MACHINE, [&]() -> LSTATUS {
    began = true;
    step = "reading the stored layout";
    hr = FromWin32(ReadLayoutValues(kStorageConfigKey, change.before));
    if (SUCCEEDED(hr) && options.expected && !SameValues(change.before, options.expected->before)) {
      step = "the stored layout changed after it was shown";
      hr = HRESULT_FROM_WIN32(ERROR_CANCELLED);
    }
    if (SUCCEEDED(hr)) {
      step = "Reset";
      hr = manager.Reset();
    }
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
    if (SUCCEEDED(hr)) {
      step = "reading the new stored layout";
      hr = FromWin32(ReadLayoutValues(kStorageConfigKey, change.after));
    }
    if (SUCCEEDED(hr) && options.expected && !SameValues(change.after, options.expected->after)) {
      step = "the settings changed after the change was shown";
      hr = HRESULT_FROM_WIN32(ERROR_CANCELLED);
    }
    // A commit that changes nothing keeps the backup of the last one that did.
    if (SUCCEEDED(hr) && !SameValues(change.before, change.after)) {
      step = "keeping the replaced layout as the backup";
      hr = FromWin32(ReplaceLayoutValues(kStorageConfigBackupKey, change.before));
    }
    finished = SUCCEEDED(hr);
    // Anything but ERROR_SUCCESS rolls every write back; the step's own result is in hr.
    return finished && !options.tryOnly ? ERROR_SUCCESS : ERROR_CANCELLED;
  });
  if (FAILED(hr)) return hr;
  if (status != ERROR_SUCCESS && !(finished && options.tryOnly)) {
    step = began ? "writing the machine registry" : "opening the machine registry for writing";
    return FromWin32(status);
  }
  if (options.change) *options.change = std::move(change);
  return S_OK;
}

}  // namespace mavstorage
