// The volume figures of the locations as one choice of location read them, so that the event
// index check and the weighing after it ask each volume once. What a volume answered is kept
// whole, failure and last error included, and is given again in place of a second query.
#pragma once

#include <vector>

#include "storage/LocationVolume.h"

namespace mav::storage {

class VolumeReadings {
 public:
  // QueryLocationVolume, or the answer it gave this choice for the same location path (the
  // same string, not an equal one: the choice's records stay put while it runs).
  BOOL Query(const VolumeClaims& claims, const WCHAR* locationPath, ULARGE_INTEGER* available, ULARGE_INTEGER* total,
             ULARGE_INTEGER* totalFree);
  // Forgets every answer, for the next choice.
  void Clear() { m_readings.clear(); }

 private:
  struct Reading {
    const WCHAR* path;
    BOOL answered;
    DWORD error;
    ULARGE_INTEGER available, total, totalFree;
  };
  std::vector<Reading> m_readings;
};

}  // namespace mav::storage
