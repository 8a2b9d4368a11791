#include "DriveLinks.h"

#include <filesystem>

#include "Command.h"
#include "platform/Paths.h"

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
    drives.push_back({letter, link, target.string(), fs::is_directory(link, error)});
  }
  return drives;
}

}  // namespace mavstorage
