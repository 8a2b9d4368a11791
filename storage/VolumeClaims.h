// The administrator's claims on locations' volumes, kept in the registry: each claimed
// location path names the identity that the marker on its volume must hold. A claimed
// location whose marker is missing or different is not on its own disk (say, the disk is not
// mounted and its mount point is an empty folder on the system disk).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "storage/ExpectedMounts.h"

namespace mav::storage {

// HKEY_LOCAL_MACHINE\SOFTWARE\Corvex\MVSSuite\7.4\VolumeClaims: one REG_SZ value per claim,
// named by the location path, holding its identity.
extern const WCHAR kVolumeClaimsKey[];

// The name a location path is claimed under: the path as written, trailing backslashes and
// slashes removed (so "D:" and "D:\" are one claim) unless nothing else is left.
std::u16string ClaimName(const WCHAR* path);

// A new identity from the secure random generator: "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}",
// upper-case hex. S_OK, or the generator's failure.
HRESULT NewVolumeIdentity(std::u16string* identity);
// Whether text has that form.
bool IsVolumeIdentity(const std::u16string& text);

struct VolumeClaim {
  std::u16string path;  // the claim's name as stored
  std::u16string identity;
};

// The claims as read at one moment, with the mount points the machine is set up to mount
// (read at the same moment: both say which disk a location must be on). Location paths are
// compared as the registry compares names: ASCII letters folded, after ClaimName.
class VolumeClaims {
 public:
  // From the registry, opened for reading only so that a read-only hive keeps its claims. A
  // missing key is no claim; a value that is not a string holding an identity is left out.
  static VolumeClaims Read();

  bool Empty() const { return m_byName.empty(); }
  // The claim that covers path: the claim of the path itself or of the nearest folder above
  // it, compared by whole components (a claim of D: covers D:\Content, not D:x); null when
  // none does.
  const VolumeClaim* Find(const WCHAR* path) const;
  // The claim of path itself, or null.
  const VolumeClaim* FindExact(const WCHAR* path) const;
  // In the registry's order of names.
  std::vector<VolumeClaim> List() const;

  // For tests and the claim command: adds or replaces one claim in this copy only.
  void Add(const std::u16string& path, const std::u16string& identity);

  // Never null once read; none for a default-made set.
  const ExpectedMounts& Mounts() const;
  void SetMounts(std::shared_ptr<const ExpectedMounts> mounts) { m_mounts = std::move(mounts); }

 private:
  std::map<std::u16string, VolumeClaim, std::less<>> m_byName;  // keyed by the folded claim name
  std::shared_ptr<const ExpectedMounts> m_mounts;
};

enum class ClaimLookup { Claimed, NotClaimed, Unknown };
// The claim of path as the registry holds it now: Claimed with its identity, NotClaimed when
// there is none, Unknown when the registry cannot say (then nothing is known to have changed).
ClaimLookup ReadVolumeClaim(const WCHAR* path, std::u16string* identity);

// Writes the claim of path to the registry (creating the key): ERROR_SUCCESS or the Win32 code.
LSTATUS RecordVolumeClaim(const WCHAR* path, const std::u16string& identity);
// Removes the claim of path: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when there was none, or the
// Win32 code.
LSTATUS EraseVolumeClaim(const WCHAR* path);

}  // namespace mav::storage
