#include "DriveLinks.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Command.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/WideString.h"
#include "storage/LocationReadiness.h"
#include "storage/VolumeQuestion.h"

namespace mavstorage {

namespace fs = std::filesystem;

char ParseDriveLetter(const std::string& text) {
  const bool letter = !text.empty() && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
  if (!letter || text.size() > 2 || (text.size() == 2 && text[1] != ':'))
    throw UsageError("'" + text + "' is no drive: a letter and a colon, as D:");
  return static_cast<char>(text[0] | 0x20);
}

std::string DriveName(char letter) { return std::string(1, static_cast<char>(letter & ~0x20)) + ":"; }

std::string DriveLinkPath(char letter) { return mav::platform::MachineRoot() + "/dosdevices/" + letter + ":"; }

std::vector<DriveLink> ListDriveLinks() {
  std::vector<DriveLink> drives;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    const std::string link = DriveLinkPath(letter);
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(link, error))) continue;
    const fs::path target = fs::read_symlink(link, error);
    if (error) continue;
    // The target may lie on a file system that does not answer: asked under the volume bound.
    const mav::storage::VolumeAnswer answer = mav::storage::AskVolumeQuestion(
        nullptr, mav::platform::Utf8ToUtf16(DriveName(letter)).c_str(), mav::storage::VolumeQuestion::kStatus);
    const bool folder = answer.answered && answer.exists && (answer.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    drives.push_back({letter, link, target.string(), folder});
  }
  return drives;
}

std::string DriveState(const DriveLink& drive, const mav::storage::VolumeClaims& claims, std::string* why) {
  if (!drive.targetExists) {
    if (why) *why = "the folder is not there";
    return "missing";
  }
  // The drive as the settings name it, then its folder as a claim may name it; under the
  // volume bound, with the claims shared with the question that may outlive this call.
  const auto shared = std::make_shared<const mav::storage::VolumeClaims>(claims);
  for (const std::u16string& path :
       {mav::platform::Utf8ToUtf16(DriveName(drive.letter)), mav::platform::Utf8ToUtf16(drive.target)}) {
    const mav::storage::VolumeAnswer answer =
        mav::storage::AskVolumeQuestion(shared, path.c_str(), mav::storage::VolumeQuestion::kStatus);
    if (!answer.answered) {
      if (why) *why = "its file system did not answer";
      return "did not answer";
    }
    const mav::storage::LocationReadiness& readiness = answer.readiness;
    if (readiness.state == mav::storage::Readiness::Ready) continue;
    if (why) *why = mav::storage::ReadinessReason(readiness, path.c_str());
    return readiness.NotMounted() ? "missing (not mounted)" : "not ready";
  }
  return "present";
}

bool IsFileSystemRoot(const std::string& folder) {
  // Its file system may not answer: asked under the volume bound.
  const mav::storage::VolumeAnswer answer = mav::storage::AskVolumeQuestion(
      nullptr, mav::platform::Utf8ToUtf16(folder).c_str(), mav::storage::VolumeQuestion::kOwnRoot);
  return answer.answered && answer.ownRoot;
}

}  // namespace mavstorage
