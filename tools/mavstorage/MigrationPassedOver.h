// What a walk of a migration location could not count, as mavstorage shows it: the folders it
// passed over (could not open, could not list, a dead mount, did not answer in time) and why a
// location could not be walked at all.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "JsonWriter.h"
#include "migration/MigrationFileMeasurement.h"

namespace mavstorage {

// The folder as the administrator names it: the location's storage folder (D:\Video), then the
// folders below it, with backslashes, or slashes for a location given as a native path.
std::u16string WalkedFolderPath(const std::u16string& locationPath, const std::u16string& storageFolder,
                                const std::string& relative);

// Why a folder was not counted: "did not answer within 2000 ms (0x800705b4 ...)" for
// ERROR_TIMEOUT, else the code and its name.
std::string PassedOverReason(DWORD error);

// "passedOver": [{"path", "error", "errorText"}] and "walkError": {"path", "error",
// "errorText"} when the location could not be walked and the reason is known, else null.
void WritePassedOverMembers(JsonWriter& json, const std::u16string& locationPath, const std::u16string& storageFolder,
                            bool counted, const MigrationWalkNotes& notes);

// One row per folder passed over: {path, why}; and for a location that could not be walked,
// one row naming it (or the entry it failed on) and why.
void AddPassedOverRows(std::vector<std::vector<std::string>>& rows, const std::u16string& locationPath,
                       const std::u16string& storageFolder, bool counted, const MigrationWalkNotes& notes);

}  // namespace mavstorage
