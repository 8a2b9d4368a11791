/*
 * Answers questions about a location's volume as BOOL results and numbers the volumes that
 * locations share. QueryLocationVolume and LocationPresent both go through AskVolumeQuestion and
 * differ in the flags they pass, while ClaimedVolumeReady reads the readiness directly on the
 * calling thread.
 */
#include "storage/LocationVolume.h"

#include <string>

#include "storage/LocationReadiness.h"
#include "storage/VolumeMarker.h"
#include "storage/VolumeQuestion.h"

namespace mav::storage {

BOOL ClaimedVolumeReady(const VolumeClaims& claims, const WCHAR* locationPath) {
  if (ReadLocationReadiness(claims, locationPath).state == Readiness::Ready) return TRUE;
  SetLastError(ERROR_NOT_READY);
  return FALSE;
}

BOOL QueryLocationVolume(const std::shared_ptr<const VolumeClaims>& claims, const WCHAR* locationPath,
                         ULARGE_INTEGER* available, ULARGE_INTEGER* total, ULARGE_INTEGER* totalFree) {
  const VolumeAnswer answer =
      AskVolumeQuestion(claims, locationPath, VolumeQuestion::kClaim | VolumeQuestion::kFigures);
  // The outputs are written only after an answer, so a failure leaves the caller's values as they
  // were.
  if (!answer.answered) return FALSE;
  if (available) *available = answer.available;
  if (total) *total = answer.total;
  if (totalFree) *totalFree = answer.totalFree;
  return TRUE;
}

BOOL LocationPresent(const std::shared_ptr<const VolumeClaims>& claims, const WCHAR* locationPath) {
  return AskVolumeQuestion(claims, locationPath, VolumeQuestion::kExists | VolumeQuestion::kClaim).answered;
}

BOOL QueryLocationVolume(const VolumeClaims& claims, const WCHAR* locationPath, ULARGE_INTEGER* available,
                         ULARGE_INTEGER* total, ULARGE_INTEGER* totalFree) {
  return QueryLocationVolume(std::make_shared<const VolumeClaims>(claims), locationPath, available, total, totalFree);
}

size_t DistinctVolumes::Add(const WCHAR* locationPath, bool* first) {
  // No claims are passed and kClaim is not asked, so a missing marker does not matter here.
  const VolumeAnswer answer = AskVolumeQuestion(nullptr, locationPath, VolumeQuestion::kIdentity);
  return Add(answer.identityKnown ? &answer.identity : nullptr, first);
}

size_t DistinctVolumes::Add(const mav::platform::VolumeIdentity* identity, bool* first) {
  if (!identity) {
    if (first) *first = true;
    // The number is used up but not stored, so two unidentified locations never share one.
    return m_count++;
  }
  // A known identity keeps its first number: volumes A, unidentified, A, B get 0, 1, 0, 2, and
  // Count is 3.
  auto [entry, added] = m_numbers.emplace(*identity, m_count);
  if (added) ++m_count;
  if (first) *first = added;
  return entry->second;
}

}  // namespace mav::storage
