// The migration manager: compares the stored storage layout (the one the recordings were
// written under) with the new one, tells what must move and from where, and whether the move
// can be done. It moves nothing itself.
#pragma once

#include <string>
#include <vector>

#include "MavStorageMgr.h"
#include "config/MavStorageConfigReg.h"
#include "config/MavStorageConfigXml.h"
#include "srvobj/SrvObjCoClass.h"
#include "storage/StorageLocation.h"

class CMavStorageMigrationManager
    : public CSrvObjectRootEx<CSrvObjPolicy_Lock>,
      public CSrvObjCoClass<CMavStorageMigrationManager, &CLSID_MavStorageMigrationManager>,
      public IMavStorageMigrationManager {
 public:
  using SrvObjInterface = IMavStorageMigrationManager;

  // Called once by the creator before the object is shared; the only method without the lock.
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
  CMavStorageMigrationManager();
  ~CMavStorageMigrationManager() = default;

 private:
  void ReadConfigs();
  // Works out m_migrationType and m_migrationLocations from the two layouts.
  void Evaluate();

  // The verdict on the last evaluation, into m_messageCode and m_message.
  void ComputeFeasibility();
  bool CheckSourceLocations();
  bool CheckTargetLocations();
  void CheckSpace();

  // Members in this order: they are released from the message back to the location set.
  CComPtr<IMavStorageLocationSet> m_pMigrationLocationSet;
  CMavStorageConfigReg m_configReg;
  CMavStorageConfigXml m_configXml;
  LONG m_migrationType = MigrationTypeNone;
  LONG m_messageCode = FeasibilityNotDetermined;
  std::vector<CStorageLocation> m_sourceLocations;
  std::vector<CStorageLocation> m_targetLocations;
  std::vector<CStorageLocation> m_migrationLocations;
  std::u16string m_message;
  bool m_sourceHasIndexOnly = false;
  bool m_targetHasIndexOnly = false;
};
