// CStorageLocation: a StorageLocation that owns its path. Copies are deep.
#pragma once

#include "MavStorageMgr.h"

class CStorageLocation : public StorageLocation {
 public:
  CStorageLocation();
  // The path is copied up to its first NUL; a null path stays null.
  CStorageLocation(const OLECHAR* newPath, LONG newType);
  CStorageLocation(const CStorageLocation& other);
  CStorageLocation& operator=(const StorageLocation& other);
  CStorageLocation& operator=(const CStorageLocation& other);
  ~CStorageLocation();

  // Hands the path and type to out; this object's path becomes null. out's old path is not freed.
  void Detach(StorageLocation* out);

  // Takes over path (no copy) with type, freeing the path held before unless it is the same.
  void Take(BSTR newPath, LONG newType);
};

// A copy of path up to its first NUL; null for null. A failed allocation raises E_OUTOFMEMORY.
BSTR CopyLocationPath(const OLECHAR* path);
