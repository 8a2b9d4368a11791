/*
 * Holds a storage layout in memory and edits it, while loading and storing are left to the derived
 * class's Read and Commit. Locations keep the order in which they were added.
 */
#include "config/MavStorageConfigBase.h"

void CMavStorageConfigBase::Clear() {
  m_storageFolder.clear();
  m_locations.clear();
}

std::u16string CMavStorageConfigBase::GetStorageFolder() const { return m_storageFolder; }

void CMavStorageConfigBase::SetStorageFolder(const WCHAR* folder) {
  m_storageFolder = folder ? std::u16string(folder) : std::u16string();
}

bool CMavStorageConfigBase::GetLocation(ULONG index, StorageLocation& out) const {
  if (index >= m_locations.size()) return false;
  const CStorageLocation& entry = m_locations[index];
  // Copy first: a failed copy leaves out as it was.
  BSTR copy = CopyLocationPath(entry.path);
  // out.path must be null or a BSTR on entry, as the old string is freed here.
  SysFreeString(out.path);
  out.path = copy;
  out.type = entry.type;
  return true;
}

bool CMavStorageConfigBase::AddLocation(const StorageLocation& location) {
  if (!location.path || location.path[0] == u'\0') return false;
  std::u16string path(location.path);
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  m_locations.emplace_back(path.c_str(), location.type);
  return true;
}

bool CMavStorageConfigBase::HasIndexOnlyLocation() const {
  for (const CStorageLocation& entry : m_locations) {
    if (entry.type == 2) return true;
  }
  return false;
}
