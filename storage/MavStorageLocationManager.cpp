#include "storage/MavStorageLocationManager.h"

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "diag/InterfaceBoundary.h"
#include "diag/ReportFailure.h"
#include "diag/XvEx.h"
#include "platform/Paths.h"
#include "platform/Random.h"
#include "platform/RegKey.h"
#include "platform/WideString.h"
#include "productpaths/ConfigFolder.h"
#include "productpaths/EventAllocation.h"
#include "productpaths/VolumeTimeout.h"
#include "storage/LocationVolume.h"
#include "storage/WeightedDraw.h"

namespace {

constexpr WCHAR kProductKey[] = u"SOFTWARE\\Corvex\\MVSSuite\\7.4";
constexpr LONG kIndexType = 2;
constexpr LONG kContentType = 1;
constexpr LONG kContentAndIndexType = 3;
constexpr ULONGLONG kMegabyte = 1048576;
constexpr ULONGLONG kFailureHold = 300000000;              // 30 s: a failed volume is not chosen
constexpr ULONGLONG kFailureAgeForWeighting = 3000000000;  // 300 s: an unweighted entry asks for weights
constexpr ULONGLONG kWeightAge = 300;                      // 30 us: in practice weights at every choice

struct TaskMemFree {
  void operator()(void* block) const { CoTaskMemFree(block); }
};

// "LeaveFreeSpacePercent" from the registry; 0 when the key cannot be opened for reading and
// writing or the value is missing or not a DWORD.
ULONG RegistryLeaveFreeSpacePercent() {
  CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ | KEY_WRITE) != ERROR_SUCCESS) return 0;
  DWORD percent = 0;
  return key.QueryDWORDValue(u"LeaveFreeSpacePercent", percent) == ERROR_SUCCESS ? percent : 0;
}

}  // namespace

CMavStorageLocationManager::~CMavStorageLocationManager() {
  m_storageFolder.Empty();
  m_locations.clear();
  m_pTrackTotals.Release();
  m_pLocationTotals.Release();
  m_pG2Files.Release();
  m_pRecorderSettings9.Release();
  m_pSettings.Release();
}

HRESULT CMavStorageLocationManager::Initialize(ULONGLONG indexSpacePerChannel, ULONGLONG eventIndexSpace) {
  HRESULT hr = S_OK;
  try {
    // A second call starts again from nothing rather than leaking what the first one holds.
    m_volumeClaims = std::make_shared<const mav::storage::VolumeClaims>(mav::storage::VolumeClaims::Read());
    mav::storage::ApplyVolumeTimeout();
    m_pTrackTotals.Release();
    m_pLocationTotals.Release();
    m_pG2Files.Release();
    m_pRecorderSettings9.Release();
    m_pSettings.Release();

    WCHAR path[mav::storage::kConfigFolderSize + 8];
    mav::platform::WideCopy(path, sizeof path / sizeof path[0], mav::storage::GetConfigFolder());
    mav::platform::WideAppend(path, sizeof path / sizeof path[0], u"MAV.XML");
    CComVariant xmlPath(path);
    if (xmlPath.vt != VT_BSTR) XV_CHECK(E_OUTOFMEMORY);

    if (indexSpacePerChannel != 0) m_indexSpacePerChannel = indexSpacePerChannel;
    if (eventIndexSpace != 0) m_eventIndexSpace = eventIndexSpace;

    XV_CHECK( m_pSettings.CoCreateInstance( CLSID_MAVSettings ) );
    XV_CHECK( m_pSettings->put_XML( xmlPath ) );
    CComPtr<IRecorderSettings> pRecorderSettings;
    XV_CHECK( m_pSettings->get_Recorder( &pRecorderSettings ) );
    XV_CHECK( pRecorderSettings->QueryInterface( &m_pRecorderSettings9 ) );

    CComPtr<IMavDBClient> pDbClient;
    XV_CHECK( pDbClient.CoCreateInstance( CLSID_MavDBClient ) );
    hr = XV_CHECK( pDbClient->GetMvsFilesG2( &m_pG2Files ) );
    // A client without these is asked location by location, and its event index files walked.
    if (!m_pG2Files || FAILED(m_pG2Files->QueryInterface(&m_pLocationTotals))) m_pLocationTotals.Release();
    if (!m_pG2Files || FAILED(m_pG2Files->QueryInterface(&m_pTrackTotals))) m_pTrackTotals.Release();

    BuildLocationList();
  } catch (...) {
    hr = XV_CAUGHT_RESULT();
  }
  return hr;
}

void CMavStorageLocationManager::BuildLocationList() {
  m_hasIndexLocations = false;
  m_locations.clear();
  if (!m_pRecorderSettings9) return;

  // A part of the settings that cannot be read is skipped; only the database can fail the build.
  CComPtr<IEnumString> indexLocations;
  if (SUCCEEDED(m_pRecorderSettings9->get_IndexLocations(&indexLocations)) && indexLocations)
    AddEnumeratedLocations(indexLocations, kIndexType, true);

  CComPtr<IEnumString> contentLocations;
  if (SUCCEEDED(m_pRecorderSettings9->get_ContentLocations(&contentLocations)) && contentLocations)
    AddEnumeratedLocations(contentLocations, m_hasIndexLocations ? kContentType : kContentAndIndexType, false);

  CComBSTR driveLetters;
  if (SUCCEEDED(m_pRecorderSettings9->get_DriveLetters(&driveLetters)) && driveLetters) {
    for (const OLECHAR* letter = driveLetters; *letter; ++letter) {
      const OLECHAR drive[] = {*letter, u':', 0};
      AddLocation(drive, m_hasIndexLocations ? kContentType : kContentAndIndexType);
    }
  }

  CComBSTR storageFolder;
  if (SUCCEEDED(m_pRecorderSettings9->get_StorageFolder(&storageFolder)))
    m_storageFolder.Attach(storageFolder.Detach());

  ApplyLeaveSpaceFreeRule();
  ComputeWeights();
}

void CMavStorageLocationManager::AddEnumeratedLocations(IEnumString* locations, LONG type, bool indexLocations) {
  LPOLESTR text = nullptr;
  while (locations->Next(1, &text, nullptr) == S_OK) {
    std::unique_ptr<OLECHAR, TaskMemFree> location(text);
    AddLocation(location.get(), type);
    location.reset();
    if (indexLocations) m_hasIndexLocations = true;
  }
}

void CMavStorageLocationManager::AddLocation(const OLECHAR* location, LONG type) {
  LONG locationId = 0;
  // A path that cannot be copied is a failure of its own, not a null path for the database; the
  // check keeps the text that readers of the log know.
  CComBSTR locationText(location);
  if (!locationText) XV_CHECK( E_OUTOFMEMORY );
  XV::Check(m_pG2Files->GetLocationId(locationText, &locationId, true), XV_SOURCE_FILE_NAME, __LINE__,
            u"m_pG2Files->GetLocationId( CComBSTR( location ), &locationId, true )");
  // The later path and type win: a folder named as index and as content location ends up content.
  // The new entry is made whole before the old one goes, so a failure leaves the old one as it was.
  std::map<LONG, CStorageLocationData> made;
  made.emplace(std::piecewise_construct, std::forward_as_tuple(locationId),
               std::forward_as_tuple(locationId, location, type));
  m_locations.erase(locationId);
  m_locations.insert(made.extract(made.begin()));
}

void CMavStorageLocationManager::ApplyLeaveSpaceFreeRule() {
  ULONG megabytes = 0;
  if (FAILED(m_pRecorderSettings9->get_LeaveSpaceFree(&megabytes))) megabytes = 0;
  ULONG percent = RegistryLeaveFreeSpacePercent();
  if (percent == 0 && megabytes != 0) {
    m_leaveSpaceFreeMB = megabytes > 1024 ? megabytes : 1024;
    m_leaveFreeSpacePercent = 0;
  } else {
    m_leaveFreeSpacePercent = percent < 10 ? 10 : percent > 80 ? 80 : percent;
    m_leaveSpaceFreeMB = 0;
  }
}

HRESULT CMavStorageLocationManager::GetStorageLocationData(ULONG* leaveSpaceFree, BSTR* storageFolder, ULONG* count,
                                                           StorageLocationData** pStorageLocationData) {
  HRESULT hr = S_OK;
  CSrvObjectLock lock(this);
  try {
    const bool wantsList = count && pStorageLocationData;
    if (wantsList) {
      *count = 0;
      *pStorageLocationData = nullptr;
    }

    // Everything is built first and handed out at the end, so a failure leaves nothing to free.
    CComBSTR folder(m_storageFolder ? static_cast<const OLECHAR*>(m_storageFolder) : u"");
    if (storageFolder && !folder) XV_CHECK(E_OUTOFMEMORY);

    ULONG entries = static_cast<ULONG>(m_locations.size());
    std::unique_ptr<StorageLocationData, TaskMemFree> block;
    ULONG filled = 0;
    auto freePaths = [&]() {
      for (ULONG i = 0; i < filled; ++i) SysFreeString(block.get()[i].path);
    };
    if (wantsList && entries != 0) {
      block.reset(static_cast<StorageLocationData*>(CoTaskMemAlloc(entries * sizeof(StorageLocationData))));
      if (!block) XV_CHECK( E_OUTOFMEMORY );
      try {
        for (const auto& [id, entry] : m_locations) {
          CStorageLocationData copy(entry);
          copy.Detach(&block.get()[filled++]);
        }
      } catch (...) {
        freePaths();
        throw;
      }
    }

    if (leaveSpaceFree) *leaveSpaceFree = m_leaveFreeSpacePercent != 0 ? m_leaveFreeSpacePercent : m_leaveSpaceFreeMB;
    if (storageFolder) *storageFolder = folder.Detach();
    if (wantsList) {
      *count = entries;
      *pStorageLocationData = block.release();
    }
  } catch (...) {
    hr = XV_CAUGHT_RESULT();
  }
  return hr;
}

HRESULT CMavStorageLocationManager::CheckStorageLocations() try {
  CSrvObjectLock lock(this);
  for (const auto& [id, entry] : m_locations) {
    if (mav::storage::LocationPresent(m_volumeClaims, entry.path)) continue;
    // A folder that is simply not there says so by the answer; one that is there but not its
    // own disk, or did not answer, is worth a line that names it.
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      XV::ReportFailure(__LINE__, HRESULT_FROM_WIN32(error), entry.path);
    return S_FALSE;
  }
  return S_OK;
} catch (...) {
  return XV_CAUGHT_RESULT();
}

ULONGLONG CMavStorageLocationManager::Reserve(ULONGLONG totalBytes) const {
  if (m_leaveFreeSpacePercent != 0) return totalBytes * m_leaveFreeSpacePercent / 100;
  return static_cast<ULONGLONG>(m_leaveSpaceFreeMB) * kMegabyte;
}

bool CMavStorageLocationManager::MeasureLocation(StorageLocationData& record, const ULONGLONG* usage,
                                                 mav::storage::VolumeReadings* readings) const {
  record.selectionCount = 0;
  ULARGE_INTEGER available, total, totalFree;
  const BOOL answered =
      readings ? readings->Query(m_volumeClaims, record.path, &available, &total, &totalFree)
               : mav::storage::QueryLocationVolume(m_volumeClaims, record.path, &available, &total, &totalFree);
  if (!answered) {
    record.lastFailureTime = XV::CMavTime(true).FileTime();
    record.weight = 0.0;
    XV::ReportFailure(__LINE__, HRESULT_FROM_WIN32(GetLastError()), record.path);
    return false;
  }
  ULONGLONG recorderBytes = 0;
  ULONGLONG protectedBytes = 0;
  if (usage) {
    recorderBytes = usage[0];
    protectedBytes = usage[1];
  } else if (record.locationId != 0 && m_pG2Files) {
    m_pG2Files->GetLocationUsage(&recorderBytes, &protectedBytes, record.locationId, 1, 3, 1);
  }
  const ULONGLONG reserve = Reserve(total.QuadPart);
  // The recorder may fill the free space and overwrite its own unprotected files, keeping the reserve.
  const LONGLONG usable = static_cast<LONGLONG>(recorderBytes - reserve - protectedBytes + available.QuadPart);
  const LONGLONG free = static_cast<LONGLONG>(totalFree.QuadPart - reserve);
  record.usableBytes = usable > 0 ? static_cast<ULONGLONG>(usable) : 0;
  record.freeBytes = free > 0 ? static_cast<ULONGLONG>(free) : 0;
  return true;
}

// The totals of every location in one call, into m_totals: false when the client has no such
// call or it failed, and then each location is asked by itself as it is measured.
bool CMavStorageLocationManager::ReadAllLocationTotals() {
  m_totalsIds.clear();
  if (!m_pLocationTotals) return false;
  for (const auto& [id, entry] : m_locations)
    if (entry.locationId != 0) m_totalsIds.push_back(entry.locationId);
  const size_t count = m_totalsIds.size();
  m_totals.resize(2 * count);
  return SUCCEEDED(m_pLocationTotals->GetLocationTotals(static_cast<ULONG>(count), m_totalsIds.data(), 1, 3, 1,
                                                        m_totals.data(), m_totals.data() + count));
}

void CMavStorageLocationManager::ComputeWeights(mav::storage::VolumeReadings* readings) {
  if (m_locations.size() < 2) return;
  // Every volume is asked at once on the helpers while this thread reads the totals.
  if (!readings) {
    m_readings.Clear();
    readings = &m_readings;
  }
  m_paths.clear();
  for (const auto& [id, entry] : m_locations) m_paths.push_back(entry.path);
  readings->ReadAll(
      m_volumeClaims, m_paths.data(), m_paths.size(), false,
      [](void* self) {
        auto* manager = static_cast<CMavStorageLocationManager*>(self);
        manager->m_totalsRead = manager->ReadAllLocationTotals();
      },
      this);
  const bool totalsRead = m_totalsRead;
  const size_t count = m_totalsIds.size();
  size_t next = 0;  // the list's ids with totals, in the list's order
  ULONGLONG total = 0;
  for (auto& [id, entry] : m_locations) {
    ULONGLONG usage[2] = {0, 0};  // a location without an id has no files in the database
    if (totalsRead && entry.locationId != 0) {
      usage[0] = m_totals[next];
      usage[1] = m_totals[count + next];
      ++next;
    }
    if (MeasureLocation(entry, totalsRead ? usage : nullptr, readings)) total += entry.usableBytes;
  }
  // A zero total gives IEEE results (not a number, or infinite), never an error.
  for (auto& [id, entry] : m_locations)
    entry.weight = static_cast<double>(entry.usableBytes) / static_cast<double>(total);
  m_lastWeightTime = XV::CMavTime(true);
}

bool CMavStorageLocationManager::WeightsDue(const XV::CMavTime& now) const {
  for (const auto& [id, entry] : m_locations) {
    const bool noWeight = !(entry.weight > 0.0) && !std::isnan(entry.weight);
    if (noWeight && now - XV::CMavTime(entry.lastFailureTime) > kFailureAgeForWeighting) return true;
  }
  return now - m_lastWeightTime > kWeightAge;
}

HRESULT CMavStorageLocationManager::GetLocationStatistics(StorageLocationData* storageLocationData) try {
  if (!storageLocationData) return E_POINTER;
  // The caller's string is only borrowed: it goes in and comes back as the same pointer, and
  // nothing here owns it, so no way out can free it. A failure leaves the record unwritten.
  StorageLocationData record = *storageLocationData;
  MeasureLocation(record);
  *storageLocationData = record;
  return S_OK;
} catch (...) {
  return XV_CAUGHT_RESULT();
}

HRESULT CMavStorageLocationManager::SelectStorageLocation(LONG streamType, LONG trackType, ULONGLONG /*unused*/,
                                                          LONG* locationId, BSTR* path) {
  HRESULT hr = S_OK;
  CSrvObjectLock lock(this);
  try {
    // The event index check measures the index volumes; the weighing that follows in this
    // call takes their figures from it rather than asking each volume again.
    m_readings.Clear();
    mav::storage::VolumeReadings* readings = nullptr;
    bool index;
    if (streamType == MavStm_Event && trackType == MavTrk_EventIndex) {
      readings = &m_readings;
      hr = CheckEventIndexSpace();
      if (hr != S_OK) return hr;
      index = true;
    } else {
      index = trackType == 1 || trackType == 2;
    }
    if (m_locations.empty()) XV_CHECK( E_UNEXPECTED );

    if (WeightsDue(XV::CMavTime(true))) ComputeWeights(readings);

    std::vector<Candidate>& candidates = m_candidates;
    candidates.clear();
    for (const auto& [id, entry] : m_locations)
      if (((entry.type & kIndexType) != 0) == index) candidates.push_back(Candidate{&entry, entry.lastFailureTime});

    for (;;) {
      const XV::CMavTime now(true);
      auto eligible = [&](const Candidate& candidate) {
        XV::CMavTime failed(candidate.lastFailureTime);
        return failed.IsZero() || now - failed > kFailureHold;
      };
      const auto isEligible = [&](size_t i) { return eligible(candidates[i]); };
      if (std::none_of(candidates.begin(), candidates.end(), eligible))
        XV_CHECK( HRESULT_FROM_WIN32( ERROR_HANDLE_DISK_FULL ) );

      unsigned int draw = 0;
      rand_s(&draw);
      const size_t chosen = mav::storage::DrawWeighted(candidates.size(), draw, isEligible,
                                                       [&](size_t i) { return candidates[i].entry->weight; });

      Candidate& choice = candidates[chosen];
      const CStorageLocationData& entry = *choice.entry;
      if (!mav::storage::QueryLocationVolume(m_volumeClaims, entry.path, nullptr, nullptr, nullptr)) {
        XV::CMavPrintRoot(XV_SOURCE_FILE_NAME, __LINE__)
            .Printf(u"Problem reading volume %ls (0x%08x).", entry.path, GetLastError());
        choice.lastFailureTime = now.FileTime();  // the choice's only: the list learns at its next weighing
        continue;
      }

      BSTR chosenPath = nullptr;
      if (path) {
        chosenPath = CopyLocationPath(entry.path);
        *path = chosenPath;
      }
      if (locationId) *locationId = entry.locationId;
      ++m_locations.at(entry.locationId).selectionCount;
      break;
    }
  } catch (...) {
    hr = XV_CAUGHT_RESULT();
  }
  return hr;
}

void CMavStorageLocationManager::SumIndexSpace(ULONGLONG* capacity, ULONGLONG* available,
                                               mav::storage::VolumeReadings* readings) {
  *capacity = 0;
  *available = 0;
  if (!readings) {
    m_readings.Clear();
    readings = &m_readings;
  }
  // The index volumes are asked at once, their identities with them.
  m_paths.clear();
  for (const auto& [id, entry] : m_locations)
    if ((entry.type & kIndexType) != 0) m_paths.push_back(entry.path);
  readings->ReadAll(m_volumeClaims, m_paths.data(), m_paths.size(), true);
  mav::storage::DistinctVolumes volumes;
  for (const WCHAR* path : m_paths) {
    const mav::storage::VolumeAnswer& answer = *readings->Find(path);
    if (!answer.answered) {
      XV::ReportFailure(__LINE__, HRESULT_FROM_WIN32(answer.error), path);
      continue;
    }
    // Index locations that share a volume share its space, and its reserve is kept once.
    bool first = false;
    volumes.Add(answer.identityKnown ? &answer.identity : nullptr, &first);
    if (!first) continue;
    const ULONGLONG reserve = Reserve(answer.total.QuadPart);
    if (answer.total.QuadPart > reserve) *capacity += answer.total.QuadPart - reserve;
    if (answer.totalFree.QuadPart > reserve) *available += answer.totalFree.QuadPart - reserve;
  }
}

HRESULT CMavStorageLocationManager::CheckIndexSpace(ULONGLONG* availableIndexBytes, ULONGLONG* requiredIndexBytes) {
  HRESULT hr = S_OK;
  CSrvObjectLock lock(this);
  try {
    ULONGLONG capacity = 0;
    ULONGLONG available = 0;
    SumIndexSpace(&capacity, &available);

    if (!m_pSettings) XV_CHECK( E_UNEXPECTED );
    CComPtr<IChannels> pChannels;
    XV_CHECK( m_pSettings->get_Channels( &pChannels ) );
    LONG channelCount = 0;
    XV_CHECK( pChannels->get_Count( &channelCount ) );
    const ULONGLONG required =
        static_cast<ULONGLONG>(static_cast<LONGLONG>(channelCount)) * m_indexSpacePerChannel + m_eventIndexSpace;

    if (availableIndexBytes) *availableIndexBytes = available;
    if (requiredIndexBytes) *requiredIndexBytes = required;
    hr = available < required ? S_FALSE : S_OK;
  } catch (...) {
    hr = XV_CAUGHT_RESULT();
  }
  return hr;
}

// The bytes of the track's files from the zero time up to now. A client that keeps track
// totals answers at once; without them, or when that answer fails, the files are walked, which
// costs a step per file written (under the object's lock) but gives the same sum.
ULONGLONG CMavStorageLocationManager::EventIndexBytes(LONG trackId) {
  const XV::CMavTime now(true);
  ULONGLONG bytes = 0;
  if (m_pTrackTotals && SUCCEEDED(m_pTrackTotals->GetTrackBytesUpTo(trackId, now, &bytes))) return bytes;

  bytes = 0;
  CComPtr<IMvsFileEnum> pDBEnum;
  HRESULT found = XV_CHECK( m_pG2Files->FindFiles( trackId, XV::CMavTime(), 1, 0, XV::CMavTime( true ), MavQD_Ascending, &pDBEnum ) );
  if (found == S_OK) {
    VARIANT_BOOL more = VARIANT_TRUE;
    HRESULT moved = S_OK;
    do {
      MvsFileInfo fileInfo{};
      XV_CHECK( pDBEnum->Current( &fileInfo ) );
      bytes += fileInfo.size;
      moved = XV_CHECK( pDBEnum->MoveNext( &more ) );
    } while (moved == S_OK && more);
  }
  return bytes;
}

// Whether the event index files stay within their share of the index capacity.
HRESULT CMavStorageLocationManager::CheckEventIndexSpace() {
  try {
    if (!m_pG2Files) XV_CHECK( E_UNEXPECTED );
    LONG trackId = 0;
    XV_CHECK( m_pG2Files->FindTrackRecord( -1, MavStm_Event, MavTrk_EventIndex, &trackId, false ) );
    const ULONGLONG eventIndexBytes = EventIndexBytes(trackId);

    ULONGLONG capacity = 0;
    ULONGLONG available = 0;
    SumIndexSpace(&capacity, &available, &m_readings);
    const ULONGLONG required = eventIndexBytes + m_eventIndexSpace;
    const ULONGLONG allowed = ULONGLONG{mav::storage::EventAllocationPercent()} * capacity / 100;
    return required > allowed ? HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL) : S_OK;
  } catch (...) {
    return XV_CAUGHT_RESULT();
  }
}
