/*
 * Probes the registry key of the stored layout with the rights its reader asks for, and turns a
 * refusal into one warning line on standard error; no value is read or written.
 */
#include "StoredLayoutAccess.h"

#include <iostream>

#include "Results.h"
#include "config/MavStorageConfigReg.h"
#include "platform/RegKey.h"
#include "platform/WideString.h"

namespace mavstorage {

// The second open, for reading only, tells a refused key from an absent one. The code returned is
// that of the first open, as it says why the wider rights were denied.
LONG StoredLayoutRefusal() {
  CRegKey key;
  const LSTATUS asRead = key.Open(HKEY_LOCAL_MACHINE, kStorageConfigKey, kStorageConfigAccess);
  if (asRead == ERROR_SUCCESS) return ERROR_SUCCESS;
  // A key that is not there holds no layout: reading it as empty is the truth.
  return key.Open(HKEY_LOCAL_MACHINE, kStorageConfigKey, KEY_READ) == ERROR_SUCCESS ? asRead : ERROR_SUCCESS;
}

void WarnWhenStoredLayoutUnread(const std::string& command, const std::string& what) {
  const LONG refusal = StoredLayoutRefusal();
  if (refusal == ERROR_SUCCESS) return;
  std::cerr << "mavstorage " << command << ": warning: the stored layout could not be read: the registry key HKLM\\"
            << mav::platform::Utf16ToUtf8(kStorageConfigKey) << " exists but could not be opened for writing ("
            << ResultText(HRESULT_FROM_WIN32(static_cast<unsigned long>(refusal))) << "), so " << what
            << " was made as if no layout were stored\n";
}

}  // namespace mavstorage
