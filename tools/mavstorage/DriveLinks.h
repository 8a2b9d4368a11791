// The drives of the machine: one symbolic link per letter in <root>/dosdevices ("d:" for D:),
// pointing at the folder that is the drive's root.
#pragma once

#include <string>
#include <vector>

namespace mavstorage {

struct DriveLink {
  char letter;         // lower case
  std::string link;    // <root>/dosdevices/d:
  std::string target;  // as the link holds it
  bool targetExists;   // whether the link leads to a folder
};

// "D:", "d:" or "D" as the letter 'd'; throws UsageError for anything else.
char ParseDriveLetter(const std::string& text);
// "D:"
std::string DriveName(char letter);
// <root>/dosdevices/d:
std::string DriveLinkPath(char letter);
// The links there are, by letter; entries that are no link to a drive are passed over.
std::vector<DriveLink> ListDriveLinks();

}  // namespace mavstorage
