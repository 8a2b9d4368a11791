/*
 * Gives a location record sole ownership of its path string: construction and assignment allocate
 * a copy through CopyLocationPath, the destructor frees it, and Detach and Take move the pointer
 * without allocating.
 */
#include "storage/StorageLocation.h"

#include "diag/XvEx.h"

BSTR CopyLocationPath(const OLECHAR* path) {
  if (!path) return nullptr;
  BSTR copy = SysAllocString(path);
  // Null input has already returned, so null here can only mean that the allocation failed.
  if (!copy) XV_CHECK(E_OUTOFMEMORY);
  return copy;
}

CStorageLocation::CStorageLocation() : StorageLocation{nullptr, 0} {}

CStorageLocation::CStorageLocation(const OLECHAR* newPath, LONG newType) : StorageLocation{nullptr, newType} {
  path = CopyLocationPath(newPath);
}

CStorageLocation::CStorageLocation(const CStorageLocation& other) : CStorageLocation(other.path, other.type) {}

CStorageLocation& CStorageLocation::operator=(const StorageLocation& other) {
  // Copy before freeing, so that assigning a record that shares our path stays sound; on a
  // failed copy the path is left null, never half-owned.
  BSTR old = path;
  path = nullptr;
  type = other.type;
  try {
    path = CopyLocationPath(other.path);
  } catch (...) {
    SysFreeString(old);
    throw;
  }
  SysFreeString(old);
  return *this;
}

CStorageLocation& CStorageLocation::operator=(const CStorageLocation& other) {
  // The cast selects the overload above; without it this operator would call itself forever.
  return *this = static_cast<const StorageLocation&>(other);
}

CStorageLocation::~CStorageLocation() { SysFreeString(path); }

void CStorageLocation::Detach(StorageLocation* out) {
  out->path = path;
  out->type = type;
  path = nullptr;
}

void CStorageLocation::Take(BSTR newPath, LONG newType) {
  // Freeing a string that is handed back to its own holder would leave path dangling.
  if (path != newPath) SysFreeString(path);
  path = newPath;
  type = newType;
}
