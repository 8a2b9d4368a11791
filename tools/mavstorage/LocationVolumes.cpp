/*
 * Finds out for a list of paths how much space each one's volume has, which volume it is and where
 * that is mounted, and turns the results into words and JSON. All questions are put in one call
 * and the answers are then dealt back to the paths by position. Space and mount are answered
 * separately, so a volume may have one without the other, and the output functions test each on
 * its own.
 */
#include "LocationVolumes.h"

#include <memory>

#include "storage/LocationVolume.h"
#include "storage/VolumeQuestion.h"

namespace mavstorage {

std::vector<LocationVolume> LookUpLocationVolumes(const std::vector<const WCHAR*>& paths) {
  using mav::storage::VolumeQuestion;
  // Every location's space, and which volume it is and where that is mounted, asked at once:
  // however many of them lie on a server that stopped answering, they cost one bound together.
  const auto claims = std::make_shared<const mav::storage::VolumeClaims>(mav::storage::VolumeClaims::Read());
  std::vector<std::shared_ptr<VolumeQuestion>> questions;
  for (const WCHAR* path : paths) {
    // A null path puts no question, and the loop that reads the answers has to skip it in the same
    // way. For the paths A, null, B there are four answers: 0 and 1 belong to A, 2 and 3 to B.
    if (!path) continue;
    for (const unsigned parts :
         {VolumeQuestion::kClaim | VolumeQuestion::kFigures, VolumeQuestion::kIdentity | VolumeQuestion::kMount}) {
      questions.push_back(std::make_shared<VolumeQuestion>());
      questions.back()->Set(claims, path, parts);
    }
  }
  std::vector<mav::storage::VolumeAnswer> answers(questions.size());
  mav::storage::AskVolumeQuestions(questions.data(), questions.size(), answers.data());

  mav::storage::DistinctVolumes distinct;
  std::vector<LocationVolume> volumes;
  size_t next = 0;
  for (const WCHAR* path : paths) {
    LocationVolume volume;
    if (path) {
      // Taken in the order the questions were put: first claim and figures, then identity and
      // mount.
      const mav::storage::VolumeAnswer& space = answers[next++];
      mav::storage::VolumeAnswer& where = answers[next++];
      volume.space = SpaceFromAnswer(space);
      const bool identified = where.answered && where.identityKnown;
      // Add counts from 0, while the numbers shown start at 1 so that 0 can mean a location
      // without a path. An unidentified volume is passed as null.
      volume.number = distinct.Add(identified ? &where.identity : nullptr) + 1;
      volume.mountKnown = where.answered && where.mountKnown;
      if (volume.mountKnown) volume.mount = std::move(where.mount);
    }
    // Added for null paths too, which keeps the result index for index with the paths.
    volumes.push_back(std::move(volume));
  }
  return volumes;
}

// The order decides when several flags are set: readable wins over the rest, and a timeout is
// named before a missing marker.
const char* VolumeState(const VolumeSpace& space) {
  if (space.readable) return "ready";
  if (space.timedOut) return "did not answer";
  return space.notReady ? "not ready" : "unreadable";
}

std::string MountText(const LocationVolume& volume) {
  if (!volume.mountKnown) return "";
  if (!volume.mount.listed)
    return "device " + volume.mount.device + " (" + volume.mount.type +
           "), mount point unknown: no mount line covers it";
  return volume.mount.source + " on " + volume.mount.mountPoint + " (" + volume.mount.type + ")";
}

void WriteLocationVolumeMember(JsonWriter& json, const LocationVolume& volume, bool withNumber) {
  json.Key("volume").BeginObject();
  // The cast settles on one Number overload, whatever type size_t is on the platform.
  if (withNumber) json.Key("number").Number(static_cast<uint64_t>(volume.number));
  json.Key("state").String(VolumeState(volume.space));
  // Figures that could not be read are left out rather than written as 0, which would look like a
  // full volume.
  if (volume.space.readable) {
    json.Key("totalBytes").Number(volume.space.totalBytes);
    json.Key("freeBytes").Number(volume.space.freeBytes);
    json.Key("availableBytes").Number(volume.space.availableBytes);
  }
  if (volume.mountKnown) {
    json.Key("folder").String(volume.mount.folder);
    // A folder no mount line covers has no mount point to show, and its device by number.
    if (volume.mount.listed) json.Key("mountPoint").String(volume.mount.mountPoint);
    json.Key("device").String(volume.mount.listed ? volume.mount.source : volume.mount.device);
    json.Key("fileSystem").String(volume.mount.type);
  }
  json.EndObject();
}

}  // namespace mavstorage
