// The one way the system asks about a storage location's volume: a claimed location whose
// marker is not there unchanged is not ready, whatever its folder answers; every other
// location is asked as the volume itself answers. And which locations share a volume, so that
// a volume's space is counted once however many locations it holds.
#pragma once

#include <map>
#include <memory>

#include "platform/Volume.h"
#include "platform/VolumeIdentity.h"
#include "storage/VolumeClaims.h"

namespace mav::storage {

// TRUE when the location is on its own disk as far as the claims and the machine's expected
// mounts can tell (ReadLocationReadiness): unclaimed and below no expected mount point, below
// one that is mounted now, or claimed with its marker present at the claimed folder (a claim
// covers the locations at or below its folder). FALSE with the last error ERROR_NOT_READY
// otherwise. claims are those read when the caller started (see ReadLocationReadiness).
BOOL ClaimedVolumeReady(const VolumeClaims& claims, const WCHAR* locationPath);

// GetDiskFreeSpaceExW on the location's root (its path and one backslash, always appended),
// after ClaimedVolumeReady, both on a helper thread under the volume bound (VolumeQuestion.h).
// The outputs are optional; FALSE with the last error set, ERROR_TIMEOUT when the volume did
// not answer in time or an earlier question to it is still stuck.
BOOL QueryLocationVolume(const std::shared_ptr<const VolumeClaims>& claims, const WCHAR* locationPath,
                         ULARGE_INTEGER* available, ULARGE_INTEGER* total, ULARGE_INTEGER* totalFree);

// The same for a caller that holds its claims by value (a command, once): they are copied.
BOOL QueryLocationVolume(const VolumeClaims& claims, const WCHAR* locationPath, ULARGE_INTEGER* available,
                         ULARGE_INTEGER* total, ULARGE_INTEGER* totalFree);

// Whether the location's folder is there (its status reads; a drive whose link leads
// somewhere) and its claim holds, under the volume bound. FALSE with the last error set.
BOOL LocationPresent(const std::shared_ptr<const VolumeClaims>& claims, const WCHAR* locationPath);

// Numbers the distinct volumes of the locations it is shown, in the order first seen. A
// location whose volume cannot be identified counts as a volume of its own, which is how
// every location counted before volumes were told apart.
class DistinctVolumes {
 public:
  // The number of the location's volume, and whether this is the first location on it. The
  // volume is asked under the bound; one that does not answer counts as a volume of its own.
  size_t Add(const WCHAR* locationPath, bool* first = nullptr);
  // The same for a volume already identified; null for one that could not be.
  size_t Add(const mav::platform::VolumeIdentity* identity, bool* first = nullptr);
  size_t Count() const { return m_count; }

 private:
  std::map<mav::platform::VolumeIdentity, size_t> m_numbers;
  size_t m_count = 0;
};

}  // namespace mav::storage
