#include "storage/VolumeClaim.h"

#include "platform/Files.h"
#include "storage/VolumeClaims.h"
#include "storage/VolumeMarker.h"

namespace mav::storage {

HRESULT ClaimLocationVolume(const WCHAR* path, std::u16string* identity, ClaimOutcome* outcome) {
  const VolumeClaims claims = VolumeClaims::Read();
  if (const VolumeClaim* claimed = claims.FindExact(path)) {
    if (ReadVolumeMarker(path, claimed->identity) != MarkerState::Present) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
    *identity = claimed->identity;
    *outcome = ClaimOutcome::AlreadyClaimed;
    return S_OK;
  }
  const DWORD attributes = GetFileAttributesW(ClaimName(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return mav::platform::HResultFromLastError();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return HRESULT_FROM_WIN32(ERROR_DIRECTORY);

  std::u16string made;
  HRESULT hr = NewVolumeIdentity(&made);
  if (FAILED(hr)) return hr;
  hr = WriteVolumeMarker(path, made);
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) {
    // A marker of ours marks the disk as well as a new one would; anything else stays untouched.
    std::u16string found;
    if (ReadVolumeMarker(path, made, &found) != MarkerState::Different || !IsVolumeIdentity(found)) return hr;
    if (LSTATUS status = RecordVolumeClaim(path, found); status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    *identity = found;
    *outcome = ClaimOutcome::Adopted;
    return S_OK;
  }
  if (FAILED(hr)) return hr;
  if (LSTATUS status = RecordVolumeClaim(path, made); status != ERROR_SUCCESS) {
    RemoveVolumeMarker(path, made);
    return HRESULT_FROM_WIN32(status);
  }
  *identity = made;
  *outcome = ClaimOutcome::Claimed;
  return S_OK;
}

HRESULT ReleaseLocationVolume(const WCHAR* path, ReleaseOutcome* outcome) {
  const VolumeClaims claims = VolumeClaims::Read();
  const VolumeClaim* claimed = claims.FindExact(path);
  if (!claimed) {
    *outcome = ReleaseOutcome::NotClaimed;
    return S_OK;
  }
  // The record goes first: a marker left behind by a failure below harms nothing, a record
  // left without its marker would keep the location not ready.
  if (LSTATUS status = EraseVolumeClaim(path); status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    return HRESULT_FROM_WIN32(status);
  // Where the claim wrote it, whatever spelling of the path the release was given.
  HRESULT hr = RemoveVolumeMarker(claimed->path.c_str(), claimed->identity);
  if (FAILED(hr)) return hr;
  *outcome = hr == S_OK ? ReleaseOutcome::Released : ReleaseOutcome::ReleasedMarkerLeft;
  return S_OK;
}

}  // namespace mav::storage
