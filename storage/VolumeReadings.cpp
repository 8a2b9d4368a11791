#include "storage/VolumeReadings.h"

namespace mav::storage {

BOOL VolumeReadings::Query(const VolumeClaims& claims, const WCHAR* locationPath, ULARGE_INTEGER* available,
                           ULARGE_INTEGER* total, ULARGE_INTEGER* totalFree) {
  const Reading* reading = nullptr;
  for (const Reading& kept : m_readings)
    if (kept.path == locationPath) reading = &kept;
  if (!reading) {
    Reading fresh{locationPath, FALSE, ERROR_SUCCESS, {}, {}, {}};
    fresh.answered = QueryLocationVolume(claims, locationPath, &fresh.available, &fresh.total, &fresh.totalFree);
    fresh.error = fresh.answered ? ERROR_SUCCESS : GetLastError();
    m_readings.push_back(fresh);
    reading = &m_readings.back();
  }
  if (!reading->answered) {
    SetLastError(reading->error);
    return FALSE;
  }
  if (available) *available = reading->available;
  if (total) *total = reading->total;
  if (totalFree) *totalFree = reading->totalFree;
  return TRUE;
}

}  // namespace mav::storage
