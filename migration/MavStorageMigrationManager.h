// The migration manager: compares the stored storage layout with the new one and tells what
// must move and whether it can. Until that work is in place every method returns E_NOTIMPL;
// the class already has its place in the module's object map as a server object.
#pragma once

#include "MavStorageMgr.h"
#include "srvobj/SrvObjCoClass.h"

class CMavStorageMigrationManager
    : public CSrvObjectRootEx<CSrvObjPolicy_Lock>,
      public CSrvObjCoClass<CMavStorageMigrationManager, &CLSID_MavStorageMigrationManager>,
      public IMavStorageMigrationManager {
 public:
  using SrvObjInterface = IMavStorageMigrationManager;

  HRESULT STDMETHODCALLTYPE Initialize() override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE CommitConfig() override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE SetNewConfig(BSTR storageFolder, ULONG leaveSpaceFree,
                                         IMavStorageLocationSet* locations) override;
  HRESULT STDMETHODCALLTYPE GetMigrationType(LONG* migrationType) override;
  HRESULT STDMETHODCALLTYPE GetMigrationLocations(IMavStorageLocationSet** locations) override;
  HRESULT STDMETHODCALLTYPE CheckFeasibility(LONG* messageCode, BSTR* message) override;

 protected:
  CMavStorageMigrationManager() = default;
  ~CMavStorageMigrationManager() = default;
};
