/*
 * Sums the sizes of the event index files recorded in the database, taking a ready total from the
 * client where it offers one and walking the file records otherwise. The client is opened first,
 * then its files interface, then the track is looked up, and the id found feeds either path. step
 * is set ahead of the calls whose failure is returned.
 */
#include "EventAllocation.h"

#include "dbclient/MavDBClientInterfaces.h"
#include "dbclient/MavTime.h"
#include "platform/ComPtr.h"

namespace mavstorage {

namespace {

constexpr LONG kAnyChannel = -1;

HRESULT WalkTrackFiles(IMvsFilesG2& files, LONG trackId, ULONGLONG& bytes, std::string& step) {
  step = "FindFiles";
  CComPtr<IMvsFileEnum> found;
  HRESULT hr = files.FindFiles(trackId, XV::CMavTime(), 1, 0, XV::CMavTime(true), MavQD_Ascending, &found);
  // A success code other than S_OK counts as no files found, so bytes stays as it was.
  if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
  VARIANT_BOOL more = VARIANT_TRUE;
  // Current is read before the first MoveNext, so the enumerator must already stand on a record.
  do {
    MvsFileInfo file{};
    step = "Current";
    if (FAILED(hr = found->Current(&file))) return hr;
    bytes += file.size;
    step = "MoveNext";
    if (FAILED(hr = found->MoveNext(&more))) return hr;
  } while (hr == S_OK && more);
  return S_OK;
}

}  // namespace

HRESULT ReadEventIndexBytes(ULONGLONG& bytes, std::string& step) {
  bytes = 0;
  step = "opening the database component";
  CComPtr<IMavDBClient> client;
  HRESULT hr = client.CoCreateInstance(CLSID_MavDBClient, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) return hr;
  step = "GetMvsFilesG2";
  CComPtr<IMvsFilesG2> files;
  if (FAILED(hr = client->GetMvsFilesG2(&files))) return hr;
  if (!files) return E_UNEXPECTED;
  step = "FindTrackRecord";
  LONG trackId = 0;
  hr = files->FindTrackRecord(kAnyChannel, MavStm_Event, MavTrk_EventIndex, &trackId, false);
  if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
  // A client that keeps track totals answers without the walk; the walk gives the same sum.
  CComPtr<IMvsTrackTotals> totals;
  if (SUCCEEDED(files.QueryInterface(&totals)) && totals) {
    step = "GetTrackBytesUpTo";
    if (SUCCEEDED(totals->GetTrackBytesUpTo(trackId, XV::CMavTime(true), &bytes))) return S_OK;
    // The walk adds to bytes, so anything the failed call left there has to be cleared first.
    bytes = 0;
  }
  return WalkTrackFiles(*files, trackId, bytes, step);
}

}  // namespace mavstorage
