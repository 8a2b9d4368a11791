// Works out how much data a migration would move: the sizes of the index or content files
// below the storage folder of each migration location. Reads directory entries and sizes only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/WinError.h"
#include "storage/StorageLocation.h"

// The bytes that must leave the migration locations.
struct MigrationFileSizes {
  uint64_t contentBytes = 0;
  uint64_t indexBytes = 0;
};

// What a walk found so far: the matching files and their bytes.
struct MigrationFileTally {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// Told the running tally after each matching file, from the walking thread.
using MigrationTallyObserver = std::function<void(const MigrationFileTally&)>;

// A folder below a migration location that the walk passed over: the files in it (what its
// listing had not given yet) are not counted.
struct PassedOverFolder {
  std::string relative;  // below the walked folder, as the system writes it; "" for that folder
  DWORD error;           // why: a Win32 code, ERROR_TIMEOUT for one that did not answer in time
};

// What a walk of one location says beside its tally.
struct MigrationWalkNotes {
  DWORD failure = ERROR_SUCCESS;  // why the walk failed, when it did
  std::string failedAt;           // the entry it failed on, below the walked folder
  std::vector<PassedOverFolder> passedOver;
};

// The folder walked for one location: the location's path, a backslash unless that path begins
// with one, then the storage folder. A null string counts as empty.
std::u16string JoinMigrationFolder(const WCHAR* locationPath, const WCHAR* storageFolder);

// Sums the index files (type 2) and content files (type 1) at every depth below storageFolder
// of each location. A subfolder that cannot be opened or listed, for whatever reason (did not
// answer within the bound among them), is passed over and the rest of the tree still counted.
// False, with *sizes left alone, when a folder is unreachable or cannot be opened itself, or
// the size of a matching entry cannot be read. Each location is walked on a helper thread,
// under the bound for each step (BlockingCall.h).
bool MeasureMigrationFiles(const WCHAR* storageFolder, const std::vector<CStorageLocation>& locations,
                           MigrationFileSizes* sizes);

// The files of the kind that must leave one migration location (type 1 content, 2 index),
// walked and counted as MeasureMigrationFiles does, added to *tally; observer may be empty.
// False where MeasureMigrationFiles would fail on this location; *tally then holds what was
// counted before the failure, and a type of neither kind counts nothing. notes, when given,
// gets the folders passed over and why the walk failed.
bool CountMigrationFiles(const WCHAR* storageFolder, const CStorageLocation& location, MigrationFileTally* tally,
                         const MigrationTallyObserver& observer, MigrationWalkNotes* notes = nullptr);
