// Works out how much data a migration would move: the sizes of the index or content files
// below the storage folder of each migration location. Reads directory entries and sizes only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/StorageLocation.h"

// The bytes that must leave the migration locations.
struct MigrationFileSizes {
  uint64_t contentBytes = 0;
  uint64_t indexBytes = 0;
};

// The folder walked for one location: the location's path, a backslash unless that path begins
// with one, then the storage folder. A null string counts as empty.
std::u16string JoinMigrationFolder(const WCHAR* locationPath, const WCHAR* storageFolder);

// Sums the index files (type 2) and content files (type 1) at every depth below storageFolder
// of each location. A subfolder that cannot be opened or listed, for whatever reason, is passed
// over and the rest of the tree still counted. False, with *sizes left alone, when a folder is
// unreachable or cannot be opened itself, or the size of a matching entry cannot be read.
bool MeasureMigrationFiles(const WCHAR* storageFolder, const std::vector<CStorageLocation>& locations,
                           MigrationFileSizes* sizes);
