// CStorageLocationData: a StorageLocationData whose path is owned by a CStorageLocation
// member. The record's own path and type always mirror the member's, so the record's path
// never owns a string by itself.
#pragma once

#include "storage/StorageLocation.h"

class CStorageLocationData : public StorageLocationData {
 public:
  CStorageLocationData();
  CStorageLocationData(LONG locationId, const OLECHAR* path, LONG type);
  CStorageLocationData(const CStorageLocationData& other);
  CStorageLocationData& operator=(const StorageLocationData& other);
  CStorageLocationData& operator=(const CStorageLocationData& other);
  ~CStorageLocationData() = default;

  // Copies all fields of source and takes over its path string without copying it.
  void Attach(const StorageLocationData& source);
  // Hands all fields and the owned path to out; this object's path becomes null.
  void Detach(StorageLocationData* out);

 private:
  void Mirror();

  CStorageLocation m_location;
};
