// The location manager: reads the recorder's storage locations from the settings, keys each by
// the video-file database's location id, and answers the recorder's questions about them.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "MavStorageMgr.h"
#include "dbclient/MavDBClientInterfaces.h"
#include "dbclient/MavTime.h"
#include "settings/MavSettingsInterfaces.h"
#include "srvobj/SrvObjCoClass.h"
#include "storage/StorageLocationData.h"
#include "storage/VolumeClaims.h"
#include "storage/VolumeReadings.h"

class CMavStorageLocationManager : public CSrvObjectRootEx<CSrvObjPolicy_Lock>,
                                   public CSrvObjCoClass<CMavStorageLocationManager, &CLSID_MavStorageLocationManager>,
                                   public IMavStorageLocationManager {
 public:
  using SrvObjInterface = IMavStorageLocationManager;

  HRESULT Initialize(ULONGLONG indexSpacePerChannel, ULONGLONG eventIndexSpace) override;
  HRESULT GetStorageLocationData(ULONG* leaveSpaceFree, BSTR* storageFolder, ULONG* count,
                                 StorageLocationData** pStorageLocationData) override;
  HRESULT GetLocationStatistics(StorageLocationData* storageLocationData) override;
  HRESULT SelectStorageLocation(LONG streamType, LONG trackType, ULONGLONG unused, LONG* locationId,
                                BSTR* path) override;
  HRESULT CheckStorageLocations() override;
  HRESULT CheckIndexSpace(ULONGLONG* availableIndexBytes, ULONGLONG* requiredIndexBytes) override;

 protected:
  CMavStorageLocationManager() = default;
  ~CMavStorageLocationManager();

 private:
  void BuildLocationList();
  void AddLocation(const OLECHAR* location, LONG type);
  void AddEnumeratedLocations(IEnumString* locations, LONG type, bool indexLocations);
  void ApplyLeaveSpaceFreeRule();

  ULONGLONG Reserve(ULONGLONG totalBytes) const;
  // usage: the location's recorder and protected bytes when already read; null to ask here.
  // readings: what the running choice read of the volumes; null to ask each volume.
  bool MeasureLocation(StorageLocationData& record, const ULONGLONG* usage = nullptr,
                       mav::storage::VolumeReadings* readings = nullptr) const;
  bool ReadAllLocationTotals();
  // readings: what the running choice read so far; the rest of the volumes are asked at once.
  void ComputeWeights(mav::storage::VolumeReadings* readings = nullptr);
  bool WeightsDue(const XV::CMavTime& now) const;
  void SumIndexSpace(ULONGLONG* capacity, ULONGLONG* available, mav::storage::VolumeReadings* readings = nullptr);
  HRESULT CheckEventIndexSpace();
  ULONGLONG EventIndexBytes(LONG trackId);

  CComPtr<IMAVSettings> m_pSettings;
  CComPtr<IRecorderSettings9> m_pRecorderSettings9;
  CComPtr<IMvsFilesG2> m_pG2Files;
  CComPtr<IMvsLocationTotals> m_pLocationTotals;  // null when the database client has none
  CComPtr<IMvsTrackTotals> m_pTrackTotals;        // null when the database client has none
  // Kept between weighings and choices so that neither allocates: the ids and totals of a
  // weighing (recorder and protected bytes in turn), and a choice's candidates.
  std::vector<LONG> m_totalsIds;
  std::vector<ULONGLONG> m_totals;
  struct Candidate {
    const CStorageLocationData* entry;
    FILETIME lastFailureTime;  // the choice's own mark: a failed probe sets it here only
  };
  std::vector<Candidate> m_candidates;
  std::vector<const WCHAR*> m_paths;        // the locations a weighing or an index sum asks
  mav::storage::VolumeReadings m_readings;  // of the running choice only
  std::map<LONG, CStorageLocationData> m_locations;
  CComBSTR m_storageFolder;
  ULONG m_leaveSpaceFreeMB = 0;
  ULONG m_leaveFreeSpacePercent = 10;
  XV::CMavTime m_lastWeightTime;
  ULONGLONG m_indexSpacePerChannel = 104857600;
  ULONGLONG m_eventIndexSpace = 104857600;
  bool m_hasIndexLocations = false;
  // Read by Initialize; a claim made later reaches the managers created after it (a release
  // or a claim made anew counts at once, see ClaimedVolumeReady). Shared with the questions to
  // the volumes, which may outlive a call that stopped waiting for them.
  std::shared_ptr<const mav::storage::VolumeClaims> m_volumeClaims = std::make_shared<mav::storage::VolumeClaims>();
  bool m_totalsRead = false;  // by the weighing running now
};
