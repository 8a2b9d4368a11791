// Whether a location's folder is on the disk it is meant to be on, and if not, why: the marker
// of the claim that covers it is not there, or the folder lies below a mount point that the
// machine mounts (fstab, a mount unit) and nothing is mounted there now.
#pragma once

#include <string>

#include "storage/VolumeClaims.h"

namespace mav::storage {

enum class Readiness {
  Ready,          // unclaimed and below no expected mount, or its disk is there
  MarkerMissing,  // claimed, and the claimed folder holds no marker: its disk is not mounted
  MarkerOther,    // claimed, and the claimed folder holds another marker or none that can be read
  NotMounted,     // unclaimed, below an expected mount point where nothing is mounted now
};

struct LocationReadiness {
  Readiness state = Readiness::Ready;
  const VolumeClaim* claim = nullptr;    // the claim that covers the location, when one does
  const ExpectedMount* mount = nullptr;  // for NotMounted
  // Its disk is away (MarkerMissing or NotMounted): the location is missing, not merely not ready.
  bool NotMounted() const { return state == Readiness::MarkerMissing || state == Readiness::NotMounted; }
};

// claims are those read when the caller started; a marker that does not match them is held
// against the registry's claim of the moment, so a claim released or made anew since counts as
// it is now (a claim made since is not seen). A location with no claim and no expected mount
// above it costs no system call.
LocationReadiness ReadLocationReadiness(const VolumeClaims& claims, const WCHAR* locationPath);

// "claimed, and its volume's marker is not there", "/mnt/disk1 is in /etc/fstab and nothing is
// mounted there", ...: why the location is not ready, for a person; empty when it is.
std::string ReadinessReason(const LocationReadiness& readiness, const WCHAR* locationPath);

}  // namespace mav::storage
