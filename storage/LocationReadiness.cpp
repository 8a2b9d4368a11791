/*
 * Decides whether a location can be used now by asking two sources in turn: the volume claim that
 * covers it and, only when no claim holds, the mount points the machine expects.
 * ReadLocationReadiness returns a state with the claim or mount behind it, and ReadinessReason
 * turns that into text. The result only borrows those pointers, so what they point at must outlive
 * it.
 */
#include "storage/LocationReadiness.h"

#include "platform/WideString.h"
#include "storage/VolumeMarker.h"

namespace mav::storage {

namespace {

// The claim's marker against the claims read when the caller started, then against the
// registry of the moment: a release or a new claim since counts at once.
Readiness ClaimReadiness(const VolumeClaim& claim, bool* released) {
  const MarkerState marker = ReadVolumeMarker(claim.path.c_str(), claim.identity);
  if (marker == MarkerState::Present) return Readiness::Ready;
  std::u16string current;
  switch (ReadVolumeClaim(claim.path.c_str(), &current)) {
    case ClaimLookup::NotClaimed:
      *released = true;
      // Ready is provisional here: with released set, the caller drops the claim and goes on to
      // the expected mounts.
      return Readiness::Ready;
    case ClaimLookup::Claimed:
      if (current != claim.identity) {
        const MarkerState now = ReadVolumeMarker(claim.path.c_str(), current);
        if (now == MarkerState::Present) return Readiness::Ready;
        return now == MarkerState::Missing ? Readiness::MarkerMissing : Readiness::MarkerOther;
      }
      break;
    case ClaimLookup::Unknown:
      break;
  }
  // The registry names the same identity or could not tell, so the first reading of the marker
  // stands.
  return marker == MarkerState::Missing ? Readiness::MarkerMissing : Readiness::MarkerOther;
}

}  // namespace

LocationReadiness ReadLocationReadiness(const VolumeClaims& claims, const WCHAR* locationPath) {
  LocationReadiness readiness;
  if (const VolumeClaim* claim = claims.Find(locationPath)) {
    bool released = false;
    readiness.state = ClaimReadiness(*claim, &released);
    if (!released) {
      readiness.claim = claim;
      return readiness;
    }
  }
  // Reached without a claim or with a released one; the state is still Ready and stays so unless
  // the mount is absent.
  const ExpectedMount* mount = claims.Mounts().Covering(locationPath);
  if (mount && !ExpectedMounts::Mounted(*mount)) {
    readiness.state = Readiness::NotMounted;
    readiness.mount = mount;
  }
  return readiness;
}

std::string ReadinessReason(const LocationReadiness& readiness, const WCHAR* locationPath) {
  std::string claimed = "claimed";
  // Folding both sides keeps a mere difference in letter case from adding the claim's path.
  if (readiness.claim &&
      mav::platform::FoldCase(readiness.claim->path) != mav::platform::FoldCase(ClaimName(locationPath)))
    claimed += " as " + mav::platform::Utf16ToUtf8(readiness.claim->path);
  switch (readiness.state) {
    case Readiness::Ready:
      return {};
    case Readiness::MarkerMissing:
      return claimed + ", and its volume's marker is not there";
    case Readiness::MarkerOther:
      return claimed + ", and its volume holds another marker or one that cannot be read";
    // This state needs a non-null mount; ReadLocationReadiness sets the two together.
    case Readiness::NotMounted: {
      const std::string& origin = readiness.mount->origin;
      return readiness.mount->mountPoint +
             (origin == "/etc/fstab" ? " is in /etc/fstab" : " has the mount unit " + origin) +
             " and nothing is mounted there";
    }
  }
  return {};
}

}  // namespace mav::storage
