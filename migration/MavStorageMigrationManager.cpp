#include "migration/MavStorageMigrationManager.h"

HRESULT CMavStorageMigrationManager::Initialize() { return E_NOTIMPL; }
HRESULT CMavStorageMigrationManager::Reset() { return E_NOTIMPL; }
HRESULT CMavStorageMigrationManager::CommitConfig() { return E_NOTIMPL; }
HRESULT CMavStorageMigrationManager::Reload() { return E_NOTIMPL; }

HRESULT CMavStorageMigrationManager::SetNewConfig(BSTR /*storageFolder*/, ULONG /*leaveSpaceFree*/,
                                                  IMavStorageLocationSet* /*locations*/) {
  return E_NOTIMPL;
}

HRESULT CMavStorageMigrationManager::GetMigrationType(LONG* /*migrationType*/) { return E_NOTIMPL; }
HRESULT CMavStorageMigrationManager::GetMigrationLocations(IMavStorageLocationSet** /*locations*/) { return E_NOTIMPL; }
HRESULT CMavStorageMigrationManager::CheckFeasibility(LONG* /*messageCode*/, BSTR* /*message*/) { return E_NOTIMPL; }
