/*
 * Keeps two storage layouts side by side, the stored one in m_configReg and the new one in
 * m_configXml, and derives from them what has to move. Initialize, Reload and SetNewConfig change
 * one or both sides and then run Evaluate, which sets m_migrationType and m_migrationLocations.
 * The getters only hand out that last result, while CheckFeasibility judges it afresh. Initialize
 * has to come first, because it creates the set that GetMigrationLocations fills. Exceptions are
 * turned into result codes at the end of each interface method.
 */
#include "migration/MavStorageMigrationManager.h"

#include "diag/InterfaceBoundary.h"
#include "diag/XvEx.h"
#include "migration/MigrationMessages.h"
#include "migration/MigrationPlan.h"
#include "migration/MigrationSource.h"

using mav::migration::kMigrationManagerSource;

CMavStorageMigrationManager::CMavStorageMigrationManager()
    : m_message(mav::migration::LoadMessage(mav::migration::IDS_FEASIBILITY_NOT_DETERMINED)) {}

HRESULT CMavStorageMigrationManager::Initialize() try {
  // A second call starts again with a set of its own.
  m_pMigrationLocationSet.Release();
  XV::Check(m_pMigrationLocationSet.CoCreateInstance(CLSID_MavStorageLocationSet), kMigrationManagerSource, 55,
            u"m_pMigrationLocationSet.CoCreateInstance( CLSID_MavStorageLocationSet )");
  XV::Check(m_pMigrationLocationSet->Clear(), kMigrationManagerSource, 56, u"m_pMigrationLocationSet->Clear()");
  // Unlike Reload, this adopts nothing when no locations are stored; Evaluate then leaves
  // MigrationTypeNone.
  ReadConfigs();
  Evaluate();
  return S_OK;
} catch (...) {
  return XV_CAUGHT_RESULT();
}

HRESULT CMavStorageMigrationManager::Reset() try {
  // A local of the function try block, so it is destroyed before the catch handler runs; the
  // handler must not touch members.
  CSrvObjectLock lock(this);
  m_configReg.Clear();
  m_configXml.Clear();
  m_sourceLocations.clear();
  m_targetLocations.clear();
  m_migrationType = MigrationTypeNone;
  return S_OK;
} catch (...) {
  return XV_CAUGHT_RESULT();
}

HRESULT CMavStorageMigrationManager::CommitConfig() try {
  CSrvObjectLock lock(this);
  // A commit that did not write is not a success: the caller would take the old layout for
  // the new one.
  m_configReg.Commit();
  return S_OK;
} catch (...) {
  return XV_CAUGHT_RESULT();
}

HRESULT CMavStorageMigrationManager::Reload() try {
  CSrvObjectLock lock(this);
  ReadConfigs();
  if (m_configReg.GetLocationCount() == 0) {
    // Nothing stored yet: the layout of the settings is the one the recordings were made under.
    m_configReg.SetStorageFolder(m_configXml.GetStorageFolder().c_str());
    m_configReg.SetLeaveSpaceFree(m_configXml.GetLeaveSpaceFree());
    for (const CStorageLocation& location : m_configXml.GetLocations()) m_configReg.AddLocation(location);
    m_configXml.Clear();
  }
  Evaluate();
  return S_OK;
} catch (...) {
  return XV_CAUGHT_RESULT();
}

HRESULT CMavStorageMigrationManager::SetNewConfig(BSTR storageFolder, ULONG leaveSpaceFree,
                                                  IMavStorageLocationSet* locations) try {
  CSrvObjectLock lock(this);
  // Tested before m_configXml is cleared, so a null set leaves the previous layout and its
  // evaluation in place.
  if (!locations) return E_INVALIDARG;
  m_configXml.Clear();
  m_configXml.SetStorageFolder(storageFolder);
  m_configXml.SetLeaveSpaceFree(leaveSpaceFree);
  for (ULONG i = 0;; ++i) {
    CStorageLocation entry;
    // Entries are taken from index 0 up to the first answer other than S_OK, so only a set without
    // gaps is taken over whole.
    if (locations->GetStorageLocation(i, &entry) != S_OK) break;
    m_configXml.AddLocation(entry);
  }
  Evaluate();
  return S_OK;
} catch (...) {
  return XV_CAUGHT_RESULT();
}

HRESULT CMavStorageMigrationManager::GetMigrationType(LONG* migrationType) try {
  CSrvObjectLock lock(this);
  if (!migrationType) return E_INVALIDARG;
  *migrationType = m_migrationType;
  return S_OK;
} catch (...) {
  return XV_CAUGHT_RESULT();
}

HRESULT CMavStorageMigrationManager::GetMigrationLocations(IMavStorageLocationSet** locations) try {
  CSrvObjectLock lock(this);
  if (!locations) return E_INVALIDARG;
  // Only Initialize makes the set.
  if (!m_pMigrationLocationSet) XV_CHECK(E_UNEXPECTED);
  XV::Check(m_pMigrationLocationSet->Clear(), kMigrationManagerSource, 215, u"m_pMigrationLocationSet->Clear()");
  for (const CStorageLocation& location : m_migrationLocations) {
    XV::Check(m_pMigrationLocationSet->SetStorageLocation(&location), kMigrationManagerSource, 218,
              u"m_pMigrationLocationSet->SetStorageLocation( &m_migrationLocations[i] )");
  }
  // The caller gets a reference to the member set itself, not a copy: the next call clears and
  // refills what an earlier caller still holds.
  m_pMigrationLocationSet.CopyTo(locations);
  return S_OK;
} catch (...) {
  return XV_CAUGHT_RESULT();
}

HRESULT CMavStorageMigrationManager::CheckFeasibility(LONG* messageCode, BSTR* message) try {
  CSrvObjectLock lock(this);
  if (!messageCode || !message) return E_INVALIDARG;
  ComputeFeasibility();
  // Copied before either output is written, so a failed allocation leaves both untouched. The
  // caller owns the string.
  BSTR copy = SysAllocStringLen(m_message.data(), static_cast<UINT>(m_message.size()));
  if (!copy) XV_CHECK(E_OUTOFMEMORY);
  *messageCode = m_messageCode;
  *message = copy;
  return S_OK;
} catch (...) {
  return XV_CAUGHT_RESULT();
}

// Both sides are emptied before the first read, so a read that raises cannot leave an old layout
// beside a fresh one.
void CMavStorageMigrationManager::ReadConfigs() {
  m_configReg.Clear();
  m_configXml.Clear();
  m_configReg.Read();
  m_configXml.Read();
}

void CMavStorageMigrationManager::Evaluate() {
  m_migrationType = MigrationTypeNone;
  // PlanMigration only appends, so entries of an earlier evaluation must go first.
  m_migrationLocations.clear();
  if (m_configReg.GetLocationCount() == 0) return;

  // Case matters for the folder; an empty stored folder was never chosen, so it is no change.
  const std::u16string storedFolder = m_configReg.GetStorageFolder();
  // A stored "Video" against a new "video" counts as changed. The location list then stays empty,
  // and ComputeFeasibility answers from the type alone.
  if (!storedFolder.empty() && storedFolder != m_configXml.GetStorageFolder()) {
    m_migrationType = MigrationTypeFolderChanged;
    return;
  }

  m_sourceHasIndexOnly = m_configReg.HasIndexOnlyLocation();
  m_targetHasIndexOnly = m_configXml.HasIndexOnlyLocation();
  m_sourceLocations = m_configReg.GetLocations();
  m_targetLocations = m_configXml.GetLocations();
  m_migrationType = mav::migration::PlanMigration(m_sourceLocations, m_sourceHasIndexOnly, m_targetLocations,
                                                  m_targetHasIndexOnly, m_migrationLocations);
}
