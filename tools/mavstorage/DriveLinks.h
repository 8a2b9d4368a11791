// The drives of the machine: one symbolic link per letter in <root>/dosdevices ("d:" for D:),
// pointing at the folder that is the drive's root.
#pragma once

#include <string>
#include <vector>

#include "storage/VolumeClaims.h"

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

// "present"; "missing" (the folder is not there); "missing (not mounted)" (the folder is there
// but its disk is not: the claim of the drive or of its folder finds no marker, or the folder
// lies below an expected mount point where nothing is mounted); "not ready" (the claim finds
// another marker). why, when given, receives the reason for a state other than present.
std::string DriveState(const DriveLink& drive, const mav::storage::VolumeClaims& claims, std::string* why = nullptr);

// Whether folder (native, links followed) is the root of a file system of its own: on another
// device than the folder above it, or a mount point in the mount table (a bind mount). The
// system's root is not.
bool IsFileSystemRoot(const std::string& folder);

}  // namespace mavstorage
