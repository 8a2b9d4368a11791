#include "storage/LocationVolume.h"

#include <algorithm>
#include <string>

#include "storage/LocationReadiness.h"

namespace mav::storage {

namespace {

// A volume is asked about through its root: the path with one backslash appended, always.
// Asked at every weighing of every location, so a path of usual length is built in place.
class VolumeRoot {
 public:
  explicit VolumeRoot(const WCHAR* path) {
    if (!path) path = u"";
    size_t length = 0;
    while (path[length]) ++length;
    WCHAR* text = m_inPlace;
    if (length + 2 > kInPlace) {
      m_long.resize(length + 2);
      text = m_long.data();
    }
    std::copy(path, path + length, text);
    text[length] = u'\\';
    text[length + 1] = 0;
    m_text = text;
  }
  VolumeRoot(const VolumeRoot&) = delete;
  VolumeRoot& operator=(const VolumeRoot&) = delete;

  const WCHAR* c_str() const { return m_text; }

 private:
  static constexpr size_t kInPlace = 264;
  WCHAR m_inPlace[kInPlace];
  std::u16string m_long;
  const WCHAR* m_text;
};

}  // namespace

BOOL ClaimedVolumeReady(const VolumeClaims& claims, const WCHAR* locationPath) {
  if (ReadLocationReadiness(claims, locationPath).state == Readiness::Ready) return TRUE;
  SetLastError(ERROR_NOT_READY);
  return FALSE;
}

BOOL QueryLocationVolume(const VolumeClaims& claims, const WCHAR* locationPath, ULARGE_INTEGER* available,
                         ULARGE_INTEGER* total, ULARGE_INTEGER* totalFree) {
  if (!ClaimedVolumeReady(claims, locationPath)) return FALSE;
  return GetDiskFreeSpaceExW(VolumeRoot(locationPath).c_str(), available, total, totalFree);
}

size_t DistinctVolumes::Add(const WCHAR* locationPath, bool* first) {
  mav::platform::VolumeIdentity identity;
  if (!mav::platform::GetVolumeIdentity(VolumeRoot(locationPath).c_str(), &identity)) {
    if (first) *first = true;
    return m_count++;
  }
  auto [entry, added] = m_numbers.emplace(identity, m_count);
  if (added) ++m_count;
  if (first) *first = added;
  return entry->second;
}

}  // namespace mav::storage
