/*
 * Keeps a flat record in step with m_location, the member that owns its path. Assignment, Attach
 * and Detach move the record as raw bytes, path pointer included, so each ends by calling Mirror
 * to set the record's path from the owner again.
 */
#include "storage/StorageLocationData.h"

#include <cstring>

CStorageLocationData::CStorageLocationData() : StorageLocationData() {
  std::memset(static_cast<StorageLocationData*>(this), 0, sizeof(StorageLocationData));  // padding included
}

CStorageLocationData::CStorageLocationData(LONG id, const OLECHAR* newPath, LONG newType) : CStorageLocationData() {
  locationId = id;
  m_location = CStorageLocation(newPath, newType);
  Mirror();
}

CStorageLocationData::CStorageLocationData(const CStorageLocationData& other) : CStorageLocationData() {
  *this = other;
}

CStorageLocationData& CStorageLocationData::operator=(const StorageLocationData& other) {
  // memcpy must not be given overlapping records.
  if (this == &other) return *this;
  StorageLocation source{other.path, other.type};
  std::memcpy(static_cast<StorageLocationData*>(this), &other, sizeof(StorageLocationData));
  try {
    m_location = source;
  } catch (...) {
    Mirror();  // the owned path is null now: the record must not point at the source's string
    throw;
  }
  Mirror();
  return *this;
}

CStorageLocationData& CStorageLocationData::operator=(const CStorageLocationData& other) {
  return *this = static_cast<const StorageLocationData&>(other);
}

void CStorageLocationData::Attach(const StorageLocationData& source) {
  StorageLocation taken{source.path, source.type};
  std::memcpy(static_cast<StorageLocationData*>(this), &source, sizeof(StorageLocationData));
  // source still holds the same pointer, so its holder must no longer free it.
  m_location.Take(taken.path, taken.type);
  Mirror();
}

void CStorageLocationData::Detach(StorageLocationData* out) {
  // path and type are open to callers, so they are refreshed first and out receives the owned
  // string.
  Mirror();
  std::memcpy(out, static_cast<StorageLocationData*>(this), sizeof(StorageLocationData));
  StorageLocation released;
  // out already has the pointer; released only takes it off m_location, whose destructor would
  // otherwise free it.
  m_location.Detach(&released);
  Mirror();
}

void CStorageLocationData::Mirror() {
  path = m_location.path;
  type = m_location.type;
}
