// Works out how much data a migration would move: the sizes of the index or content files
// below the storage folder of each migration location. Reads directory entries and sizes only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/system/error_code.hpp>

#include "storage/StorageLocation.h"

// The bytes that must leave the migration locations.
struct MigrationFileSizes {
  uint64_t contentBytes = 0;
  uint64_t indexBytes = 0;
};

// One recursive walk of a folder. The measurement walks through this so that a test can make
// a step fail as a folder that cannot be listed does.
class MigrationFolderWalk {
 public:
  explicit MigrationFolderWalk(const std::string& folder, boost::system::error_code& ec);
  virtual ~MigrationFolderWalk() = default;
  MigrationFolderWalk(const MigrationFolderWalk&) = delete;
  MigrationFolderWalk& operator=(const MigrationFolderWalk&) = delete;

  bool AtEnd() const { return m_it == boost::filesystem::recursive_directory_iterator(); }
  const boost::filesystem::directory_entry& Entry() const { return *m_it; }
  int Depth() const { return m_it.depth(); }
  bool RecursionPending() const { return m_it.recursion_pending(); }
  void DisableRecursionPending() { m_it.disable_recursion_pending(); }
  virtual void Increment(boost::system::error_code& ec) { m_it.increment(ec); }

 private:
  boost::filesystem::recursive_directory_iterator m_it;
};

// Opens the walk of one folder; a test hands in one that fails where it wants.
using MigrationWalkOpener =
    std::unique_ptr<MigrationFolderWalk> (*)(const std::string& folder, boost::system::error_code& ec);

// Moves the walk on; a subfolder that cannot be opened is skipped. False when the walk must end
// here, which is not a failure of the measurement.
bool AdvanceWalk(MigrationFolderWalk& walk);

// The folder walked for one location: the location's path, a backslash unless that path begins
// with one, then the storage folder. A null string counts as empty.
std::u16string JoinMigrationFolder(const WCHAR* locationPath, const WCHAR* storageFolder);

// Sums the index files (type 2) and content files (type 1) below storageFolder of each location.
// False, with *sizes left alone, when a folder is unreachable, its walk cannot be opened or the
// size of a matching entry cannot be read.
bool MeasureMigrationFiles(const WCHAR* storageFolder, const std::vector<CStorageLocation>& locations,
                           MigrationFileSizes* sizes, MigrationWalkOpener openWalk = nullptr);
