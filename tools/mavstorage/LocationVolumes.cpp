#include "LocationVolumes.h"

#include "storage/LocationVolume.h"
#include "storage/VolumeQuestion.h"

namespace mavstorage {

std::vector<LocationVolume> LookUpLocationVolumes(const std::vector<const WCHAR*>& paths) {
  const auto claims = mav::storage::VolumeClaims::Read();
  mav::storage::DistinctVolumes distinct;
  std::vector<LocationVolume> volumes;
  for (const WCHAR* path : paths) {
    LocationVolume volume;
    if (!path) {
      volumes.push_back(volume);
      continue;
    }
    volume.number = distinct.Add(path) + 1;
    volume.space = MeasureVolume(claims, path);
    // Finding the folder's own path follows its links into a file system that may not answer.
    mav::storage::VolumeAnswer where =
        mav::storage::AskVolumeQuestion(nullptr, path, mav::storage::VolumeQuestion::kMount);
    volume.mountKnown = where.answered && where.mountKnown;
    if (volume.mountKnown) volume.mount = std::move(where.mount);
    volumes.push_back(volume);
  }
  return volumes;
}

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
  if (withNumber) json.Key("number").Number(static_cast<uint64_t>(volume.number));
  json.Key("state").String(VolumeState(volume.space));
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
