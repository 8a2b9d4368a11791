// CMavStorageConfigBase: one storage layout of the recorder (storage folder, leave-space-free
// value, ordered storage locations), with the operations its owner uses and the two that
// each source implements.
#pragma once

#include <string>
#include <vector>

#include "storage/StorageLocation.h"

class CMavStorageConfigBase {
 public:
  CMavStorageConfigBase() = default;
  virtual ~CMavStorageConfigBase() = default;

  // Replaces the content with the layout the source holds.
  virtual void Read() = 0;
  // Writes the layout back to the source.
  virtual void Commit() = 0;

  // Empties folder and locations; the leave-space-free value stays.
  void Clear();
  std::u16string GetStorageFolder() const;
  // Kept exactly as given; null counts as empty.
  void SetStorageFolder(const WCHAR* folder);
  DWORD GetLeaveSpaceFree() const { return m_leaveSpaceFree; }
  void SetLeaveSpaceFree(DWORD value) { m_leaveSpaceFree = value; }
  ULONG GetLocationCount() const { return static_cast<ULONG>(m_locations.size()); }
  const std::vector<CStorageLocation>& GetLocations() const { return m_locations; }
  // Frees out's path and fills out with a copy of entry index; false, out untouched, past the end.
  bool GetLocation(ULONG index, StorageLocation& out) const;
  // False for an empty path; otherwise appends a copy without its trailing backslashes.
  bool AddLocation(const StorageLocation& location);
  // True when some location holds index files only (type 2 exactly).
  bool HasIndexOnlyLocation() const;

 protected:
  CMavStorageConfigBase(const CMavStorageConfigBase&) = default;
  CMavStorageConfigBase& operator=(const CMavStorageConfigBase&) = default;

  std::u16string m_storageFolder;
  DWORD m_leaveSpaceFree = 0;
  std::vector<CStorageLocation> m_locations;
};
