// The location set: an ordered list of storage locations (path and type) that crosses an
// interface as one object. Duplicates are kept, and no path is trimmed or normalised.
#pragma once

#include <vector>

#include "MavStorageMgr.h"
#include "srvobj/SrvObjCoClass.h"
#include "storage/StorageLocation.h"

class CMavStorageLocationSet : public CSrvObjectRootEx<CSrvObjPolicy_Lock>,
                               public CSrvObjCoClass<CMavStorageLocationSet, &CLSID_MavStorageLocationSet>,
                               public IMavStorageLocationSet {
 public:
  using SrvObjInterface = IMavStorageLocationSet;

  HRESULT STDMETHODCALLTYPE Clear() override;
  HRESULT STDMETHODCALLTYPE GetCount(ULONG* count) override;
  HRESULT STDMETHODCALLTYPE GetStorageLocation(ULONG index, StorageLocation* location) override;
  // Adds a copy at the end; it never replaces.
  HRESULT STDMETHODCALLTYPE SetStorageLocation(const StorageLocation* location) override;

 protected:
  CMavStorageLocationSet() = default;
  ~CMavStorageLocationSet() = default;

 private:
  std::vector<CStorageLocation> m_locations;  // each element owns its path
};
