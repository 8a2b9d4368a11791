#include "storage/MavStorageLocationSet.h"

#include "diag/InterfaceBoundary.h"

HRESULT CMavStorageLocationSet::Clear() try {
  CSrvObjectLock lock(this);
  m_locations.clear();
  return S_OK;
} catch (...) {
  return XV_CAUGHT_RESULT();
}

HRESULT CMavStorageLocationSet::GetCount(ULONG* count) try {
  CSrvObjectLock lock(this);
  if (count) *count = static_cast<ULONG>(m_locations.size());
  return S_OK;
} catch (...) {
  return XV_CAUGHT_RESULT();
}

HRESULT CMavStorageLocationSet::GetStorageLocation(ULONG index, StorageLocation* location) {
  CSrvObjectLock lock(this);
  if (!location || index >= m_locations.size()) return E_INVALIDARG;
  try {
    // The caller owns the new copy; whatever the output held before is its own business.
    const CStorageLocation& element = m_locations[index];
    location->path = CopyLocationPath(element.path);
    location->type = element.type;
    return S_OK;
  } catch (...) {
    return XV_CAUGHT_RESULT();
  }
}

HRESULT CMavStorageLocationSet::SetStorageLocation(const StorageLocation* location) {
  CSrvObjectLock lock(this);
  if (!location || !location->path || !location->path[0]) return E_INVALIDARG;
  try {
    // Either the new element is in place or the set is as it was: a failed copy of the path,
    // or of the elements while the array grows, leaves it untouched.
    m_locations.emplace_back(location->path, location->type);
    return S_OK;
  } catch (...) {
    return XV_CAUGHT_RESULT();
  }
}
