/*
 * Answers queries about locations, tracks and files from the one store given to the object, which
 * it keeps for life. Outputs are cleared before the work starts, and store calls run inside
 * Guarded so that no exception crosses the interface. An id of 0 stands for "not found" and comes
 * back with S_FALSE. Times arrive unsigned and are capped at kLatest before they become the signed
 * values the store compares.
 */
#include "components/dbclient/MvsFilesG2.h"

#include <limits>
#include <vector>

#include "components/dbclient/FileEnumerator.h"
#include "components/dbclient/InputValues.h"
#include "components/dbclient/MethodGuard.h"

namespace mav::dbclient {

namespace {
// No start time is stored at or past 2^63, so a later end of a range changes nothing.
constexpr ULONGLONG kLatest = static_cast<ULONGLONG>(std::numeric_limits<int64_t>::max());
}  // namespace

HRESULT MvsFilesG2::GetLocationId(BSTR path, LONG* locationId, bool create) {
  if (locationId) *locationId = 0;
  return Guarded(m_database->Name(), [&] {
    std::string text;
    // Checked before locationId, so a bad path gives E_INVALIDARG even when the pointer is null
    // too.
    if (!LocationPathText(path, &text)) return E_INVALIDARG;
    if (!locationId) return E_POINTER;
    *locationId = create ? m_database->MakeLocation(text) : m_database->FindLocation(text);
    return *locationId ? S_OK : S_FALSE;
  });
}

// Both outputs are required, yet the one that is given is still cleared when the other is missing.
HRESULT MvsFilesG2::GetLocationUsage(ULONGLONG* recorderBytes, ULONGLONG* protectedBytes, LONG locationId, LONG, LONG,
                                     LONG) {
  if (recorderBytes) *recorderBytes = 0;
  if (protectedBytes) *protectedBytes = 0;
  if (!recorderBytes || !protectedBytes) return E_POINTER;
  return Guarded(m_database->Name(), [&] {
    LocationUsage usage = m_database->Usage(locationId);
    *recorderBytes = static_cast<ULONGLONG>(usage.recorderBytes);
    *protectedBytes = static_cast<ULONGLONG>(usage.protectedBytes);
    return S_OK;
  });
}

HRESULT MvsFilesG2::GetLocationTotals(ULONG count, const LONG* locationIds, LONG, LONG, LONG, ULONGLONG* recorderBytes,
                                      ULONGLONG* protectedBytes) {
  // Accepts null arrays because it runs before the pointers are checked.
  auto clear = [&] {
    for (ULONG i = 0; i < count; ++i) {
      if (recorderBytes) recorderBytes[i] = 0;
      if (protectedBytes) protectedBytes[i] = 0;
    }
  };
  clear();
  if (count == 0) return S_OK;
  if (!locationIds || !recorderBytes || !protectedBytes) return E_POINTER;
  HRESULT result = Guarded(m_database->Name(), [&] {
    // The store fills one entry per id, in the order of locationIds. The caller's arrays are
    // written only after the whole query has succeeded.
    std::vector<LocationUsage> usages(count);
    m_database->Usages(count, locationIds, usages.data());
    for (ULONG i = 0; i < count; ++i) {
      recorderBytes[i] = static_cast<ULONGLONG>(usages[i].recorderBytes);
      protectedBytes[i] = static_cast<ULONGLONG>(usages[i].protectedBytes);
    }
    return S_OK;
  });
  if (FAILED(result)) clear();
  return result;
}

HRESULT MvsFilesG2::FindTrackRecord(LONG channel, LONG streamType, LONG trackType, LONG* trackId, bool create) {
  if (trackId) *trackId = 0;
  if (!trackId) return E_POINTER;
  if (!ValidChannel(channel)) return E_INVALIDARG;
  return Guarded(m_database->Name(), [&] {
    TrackKey key{channel, streamType, trackType};
    *trackId = create ? m_database->MakeTrack(key) : m_database->FindTrack(key);
    return *trackId ? S_OK : S_FALSE;
  });
}

HRESULT MvsFilesG2::FindFiles(LONG trackId, XV::CMavTime from, LONG, LONG, XV::CMavTime to, LONG direction,
                              IMvsFileEnum** files) {
  if (files) *files = nullptr;
  if (!files) return E_POINTER;
  if (direction != MavQD_Ascending && direction != MavQD_Descending) return E_INVALIDARG;
  // An empty range is not an error: the result is S_FALSE and files stays null. Equal times are a
  // valid range of one instant.
  if (from.Ticks() > kLatest || from.Ticks() > to.Ticks()) return S_FALSE;
  // Without the cap, an end of 2^64 - 1 would turn into -1 when cast and match nothing; capped, it
  // becomes 2^63 - 1. The start has already passed the same limit.
  ULONGLONG latest = to.Ticks() < kLatest ? to.Ticks() : kLatest;
  FileQuery query{direction == MavQD_Ascending ? FileQuery::TrackAscending : FileQuery::TrackDescending, trackId,
                  static_cast<int64_t>(from.Ticks()), static_cast<int64_t>(latest)};
  return Guarded(m_database->Name(), [&] { return FileEnumerator::Start(m_database, query, files); });
}

HRESULT MvsFilesG2::GetTrackBytesUpTo(LONG trackId, XV::CMavTime to, ULONGLONG* bytes) {
  if (bytes) *bytes = 0;
  if (!bytes) return E_POINTER;
  // The same cap as in FindFiles, so the largest possible time means the whole track.
  const auto latest = static_cast<int64_t>(to.Ticks() < kLatest ? to.Ticks() : kLatest);
  return Guarded(m_database->Name(), [&] {
    *bytes = m_database->TrackBytesUpTo(trackId, latest);
    return S_OK;
  });
}

}  // namespace mav::dbclient
