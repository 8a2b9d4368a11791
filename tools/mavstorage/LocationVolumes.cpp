#include "LocationVolumes.h"

#include <memory>

#include "platform/BlockingCall.h"
#include "platform/Paths.h"
#include "storage/LocationVolume.h"

namespace mavstorage {

namespace {

// Where a location's folder is mounted, asked on a helper under the volume bound: finding the
// folder's own path follows its links into the file system, which may not answer.
class MountQuestion : public mav::platform::BlockingCall {
 public:
  explicit MountQuestion(const WCHAR* path) : m_path(path) {}
  void Run() override { m_known = mav::platform::GetVolumeMount(m_path.c_str(), &m_mount) != FALSE; }

  bool m_known = false;
  mav::platform::VolumeMount m_mount;

 private:
  std::u16string m_path;
};

bool LookUpMount(const WCHAR* path, mav::platform::VolumeMount* mount) {
  auto question = std::make_shared<MountQuestion>(path);
  if (mav::platform::RunBlockingCall(mav::platform::TranslatePath(path), question) !=
          mav::platform::CallOutcome::Done ||
      !question->m_known)
    return false;
  *mount = question->m_mount;
  return true;
}

}  // namespace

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
    volume.mountKnown = LookUpMount(path, &volume.mount);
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
    json.Key("mountPoint").String(volume.mount.mountPoint);
    json.Key("device").String(volume.mount.source);
    json.Key("fileSystem").String(volume.mount.type);
  }
  json.EndObject();
}

}  // namespace mavstorage
