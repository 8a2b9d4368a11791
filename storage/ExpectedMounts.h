// The mount points this machine is set up to mount: /etc/fstab and systemd's mount units. A
// folder below one of them that is not mounted now is the empty mount point on the disk
// beneath, not the disk, even when nobody claimed its volume.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/WinTypes.h"

namespace mav::storage {

struct ExpectedMount {
  std::string mountPoint;  // absolute, as written (without dots or a trailing slash)
  std::string origin;      // the file that names it: "/etc/fstab", a unit's path
};

// The mount points an fstab names, "/" and swap left out, in its order (fields unescaped as
// the table escapes them: \040 for a space).
std::vector<std::string> FstabMountPoints(const std::string& text);
// The Where= of a mount unit's [Mount] section; empty when it has none.
std::string MountUnitWhere(const std::string& text);

class ExpectedMounts {
 public:
  // From /etc/fstab and the mount units in /etc/systemd/system, /run/systemd/system and
  // /run/systemd/generator; files that cannot be read name nothing.
  static std::shared_ptr<const ExpectedMounts> Read();

  ExpectedMounts() = default;
  explicit ExpectedMounts(std::vector<ExpectedMount> mounts);

  bool Empty() const { return m_mounts.empty(); }
  const std::vector<ExpectedMount>& List() const { return m_mounts; }

  // The deepest expected mount point at or above the location's folder (a path as the system
  // writes it, drive links followed; a tail that is not there is taken as written), or null.
  // Worked out once per location path: a drive linked elsewhere later is seen by a new reading.
  const ExpectedMount* Covering(const WCHAR* locationPath) const;

  // Whether something is mounted at the mount point now: its folder is on another device than
  // the folder above it, or the mount table lists it (a bind mount of the same device). A
  // folder that cannot be asked for another reason than not being there counts as mounted, so
  // that the volume's own failure is the one reported.
  static bool Mounted(const ExpectedMount& mount);

 private:
  std::vector<ExpectedMount> m_mounts;
  mutable std::mutex m_guard;
  mutable std::unordered_map<std::u16string, const ExpectedMount*> m_covering;
};

}  // namespace mav::storage
