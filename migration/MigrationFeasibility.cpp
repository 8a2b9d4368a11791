// Whether the migration of the last evaluation can be carried out: every folder concerned is
// reachable and the new layout has room for the files that must move.
#include <algorithm>
#include <memory>
#include <vector>

#include "dbclient/MavTime.h"
#include "diag/XvEx.h"
#include "migration/MavStorageMigrationManager.h"
#include "migration/MigrationFileMeasurement.h"
#include "migration/MigrationMessages.h"
#include "migration/MigrationSource.h"
#include "storage/LocationVolume.h"

using namespace mav::migration;

namespace {

// Reachable: the status query succeeds and finds an entry of any kind, and a claimed
// location's marker is there. Asked under the volume bound: a path that does not answer in
// time, or whose volume is still stuck on an earlier question, is unreachable.
bool IsReachable(const std::shared_ptr<const mav::storage::VolumeClaims>& claims, const WCHAR* path) {
  return mav::storage::LocationPresent(claims, path ? path : u"") != FALSE;
}

// The figures of the target locations, their paths freed on every way out.
struct TargetStatistics {
  std::vector<StorageLocationData> records;

  TargetStatistics() = default;
  TargetStatistics(const TargetStatistics&) = delete;
  TargetStatistics& operator=(const TargetStatistics&) = delete;
  ~TargetStatistics() {
    for (StorageLocationData& record : records) SysFreeString(record.path);
  }
};

}  // namespace

void CMavStorageMigrationManager::ComputeFeasibility() {
  m_messageCode = FeasibilityOk;
  m_message.clear();
  if (m_migrationType == MigrationTypeNone) return;
  if (m_migrationType == MigrationTypeFolderChanged) {
    m_messageCode = FeasibilityFolderChanged;
    m_message = LoadMessage(IDS_STORAGE_FOLDER_CHANGED);
    return;
  }
  if (!CheckSourceLocations()) return;
  if (!CheckTargetLocations()) return;
  CheckSpace();
}

bool CMavStorageMigrationManager::CheckSourceLocations() {
  const auto claims = std::make_shared<const mav::storage::VolumeClaims>(mav::storage::VolumeClaims::Read());
  for (const CStorageLocation& migration : m_migrationLocations) {
    if (IsReachable(claims, migration.path)) continue;
    LONG code = SourceLocationInaccessible;
    UINT text = IDS_SOURCE_LOCATION_INACCESSIBLE;
    // The stored entry names the kind of location; the first one with the exact path counts.
    for (const CStorageLocation& source : m_sourceLocations) {
      if (std::u16string_view(source.path ? source.path : u"") != (migration.path ? migration.path : u"")) continue;
      if (source.type == 1) {
        code = SourceContentLocationInaccessible;
        text = IDS_SOURCE_CONTENT_LOCATION_INACCESSIBLE;
      } else if (source.type == 2) {
        code = SourceIndexLocationInaccessible;
        text = IDS_SOURCE_INDEX_LOCATION_INACCESSIBLE;
      }
      break;
    }
    m_message = FormatMessageText(text, migration.path);
    m_messageCode = code;
    return false;
  }
  return true;
}

bool CMavStorageMigrationManager::CheckTargetLocations() {
  const auto claims = std::make_shared<const mav::storage::VolumeClaims>(mav::storage::VolumeClaims::Read());
  for (const CStorageLocation& target : m_targetLocations) {
    if (IsReachable(claims, target.path)) continue;
    LONG code = TargetLocationInaccessible;
    UINT text = IDS_TARGET_LOCATION_INACCESSIBLE;
    if (target.type == 1) {
      code = TargetContentLocationInaccessible;
      text = IDS_TARGET_CONTENT_LOCATION_INACCESSIBLE;
    } else if (target.type == 2) {
      code = TargetIndexLocationInaccessible;
      text = IDS_TARGET_INDEX_LOCATION_INACCESSIBLE;
    }
    m_message = FormatMessageText(text, target.path);
    m_messageCode = code;
    return false;
  }
  return true;
}

void CMavStorageMigrationManager::CheckSpace() {
  CComPtr<IMavStorageLocationManager> pStorageLocationManager;
  XV::Check(pStorageLocationManager.CoCreateInstance(CLSID_MavStorageLocationManager), kMigrationManagerSource, 594,
            u"pStorageLocationManager.CoCreateInstance( CLSID_MavStorageLocationManager )");
  XV::Check(pStorageLocationManager->Initialize(0, 0), kMigrationManagerSource, 595,
            u"pStorageLocationManager->Initialize( 0, 0 )");

  // Every volume is read before any folder is walked.
  TargetStatistics statistics;
  statistics.records.reserve(m_targetLocations.size());
  for (const CStorageLocation& target : m_targetLocations) {
    StorageLocationData storageLocationData{};
    storageLocationData.path = CopyLocationPath(target.path);
    storageLocationData.type = target.type;
    statistics.records.push_back(storageLocationData);
    XV::Check(pStorageLocationManager->GetLocationStatistics(&statistics.records.back()), kMigrationManagerSource, 600,
              u"pStorageLocationManager->GetLocationStatistics( &storageLocationData )");
  }

  // A volume adds its free space once however many targets it holds: to the content space
  // when a content location is on it, to the index space when another one is. The figures of
  // locations on one volume are alike; a failed measurement offers nothing.
  struct VolumeShare {
    uint64_t freeBytes = 0;
    bool content = false;
    bool index = false;
  };
  mav::storage::DistinctVolumes volumes;
  std::vector<VolumeShare> shares;
  for (const StorageLocationData& record : statistics.records) {
    if (!XV::CMavTime(record.lastFailureTime).IsZero()) continue;
    const size_t volume = volumes.Add(record.path);
    if (volume >= shares.size()) shares.resize(volume + 1);
    VolumeShare& share = shares[volume];
    share.freeBytes = std::max<uint64_t>(share.freeBytes, record.freeBytes);
    (record.type == 1 ? share.content : share.index) = true;
  }
  uint64_t availableContent = 0;
  uint64_t availableIndexAlone = 0;
  uint64_t availableInAll = 0;
  for (const VolumeShare& share : shares) {
    if (share.content) availableContent += share.freeBytes;
    if (share.index) availableIndexAlone += share.freeBytes;
    availableInAll += share.freeBytes;
  }

  MigrationFileSizes needed;
  if (!MeasureMigrationFiles(m_configReg.GetStorageFolder().c_str(), m_migrationLocations, &needed)) {
    m_messageCode = SourceLocationInaccessible;
    m_message = LoadMessage(IDS_SOURCE_FOLDERS_INACCESSIBLE);
    return;
  }
  if (needed.contentBytes > availableContent) {
    m_messageCode = InsufficientContentSpace;
    m_message = FormatMessageText(IDS_INSUFFICIENT_CONTENT_SPACE, FormatGigabytes(needed.contentBytes).c_str(),
                                  FormatGigabytes(availableContent).c_str());
    return;
  }
  // The content has room; on a volume that holds both kinds, what it takes is not there for
  // the index files.
  const uint64_t availableIndex = std::min(availableIndexAlone, availableInAll - needed.contentBytes);
  if (needed.indexBytes > availableIndex) {
    m_messageCode = InsufficientIndexSpace;
    m_message = FormatMessageText(IDS_INSUFFICIENT_INDEX_SPACE, FormatGigabytes(needed.indexBytes).c_str(),
                                  FormatGigabytes(availableIndex).c_str());
  }
}
