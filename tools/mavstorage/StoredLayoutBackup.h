// The stored layout as the registry holds it, value for value, and the backup that keeps the
// one a `migration commit` replaced, for `migration restore` to bring back.
#pragma once

#include <ostream>
#include <vector>

#include "RegistryData.h"

namespace mavstorage {

// Below HKEY_LOCAL_MACHINE, beside the stored layout's key; the same values as that key had.
inline constexpr const WCHAR* kStorageConfigBackupKey = u"SOFTWARE\\Corvex\\MVSSuite\\7.4\\StorageConfigBackup";

// Every value of key (below HKEY_LOCAL_MACHINE); a missing key has none, as it stores no layout.
LSTATUS ReadLayoutValues(const WCHAR* key, std::vector<RegistryValue>& values);
// Makes key hold exactly values, making the key when it is missing.
LSTATUS ReplaceLayoutValues(const WCHAR* key, const std::vector<RegistryValue>& values);

// A table of every value either side has: its name, its data on the left, on the right; "-"
// where a side does not have it, and "*" before the values that differ.
void PrintLayoutChange(std::ostream& out, const std::vector<RegistryValue>& left,
                       const std::vector<RegistryValue>& right, const char* leftHeading, const char* rightHeading);

}  // namespace mavstorage
