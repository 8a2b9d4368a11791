// mavstorage drive add|list|remove: the drive letters of the machine, the links that make a
// folder (a mounted disk) the root of a drive the settings can name.
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "Arguments.h"
#include "Command.h"
#include "DriveLinks.h"
#include "JsonWriter.h"
#include "Results.h"
#include "TextOutput.h"

namespace mavstorage {

namespace {

namespace fs = std::filesystem;

std::string Shown(const std::string& path) { return PrintableText(path); }

int Refuse(const std::string& command, const std::string& message) {
  std::cerr << "mavstorage " << command << ": " << message << '\n';
  return kExitFailure;
}

// The new link is made beside the old one and renamed over it, so that the drive is never
// missing in between.
std::error_code ReplaceLink(const std::string& link, const std::string& target) {
  const std::string fresh = link + ".new-" + std::to_string(getpid());
  std::error_code error;
  fs::remove(fresh, error);
  fs::create_directory_symlink(target, fresh, error);
  if (!error) fs::rename(fresh, link, error);
  if (error) {
    std::error_code ignored;
    fs::remove(fresh, ignored);
  }
  return error;
}

int RunAdd(const std::vector<std::string>& words) {
  Arguments args(words, {{"--replace", false}});
  const auto& positional = args.Positional({"DRIVE", "FOLDER"}, 2);
  const char letter = ParseDriveLetter(positional[0]);
  if (positional[1].empty()) throw UsageError("FOLDER must name a folder");
  std::error_code error;
  const std::string target = fs::absolute(positional[1], error).lexically_normal().string();
  const std::string drive = DriveName(letter);
  if (error || !fs::is_directory(target, error))
    return Refuse("drive add", Shown(target) + " is no folder: a drive is linked to a folder that exists");

  const std::string link = DriveLinkPath(letter);
  const fs::file_status status = fs::symlink_status(link, error);
  if (fs::exists(status) && !fs::is_symlink(status))
    return Refuse("drive add", Shown(link) + " is there and is no link; it is left as it is");
  if (fs::is_symlink(status)) {
    const std::string current = fs::read_symlink(link, error).string();
    if (current == target) {
      std::cout << drive << " -> " << Shown(target) << " (found)\n";
      return kExitSuccess;
    }
    if (!args.Has("--replace"))
      return Refuse("drive add", drive + " links to " + Shown(current) + " already; --replace links it to " +
                                     Shown(target) + " instead");
    if ((error = ReplaceLink(link, target)))
      return Refuse("drive add", "cannot link " + Shown(link) + ": " + error.message());
    std::cout << drive << " -> " << Shown(target) << " (replaced; was " << Shown(current) << ")\n";
    return kExitSuccess;
  }

  fs::create_directories(fs::path(link).parent_path(), error);
  if (!error) fs::create_directory_symlink(target, link, error);
  if (error) return Refuse("drive add", "cannot link " + Shown(link) + ": " + error.message());
  std::cout << drive << " -> " << Shown(target) << " (made)\n";
  return kExitSuccess;
}

int RunList(const std::vector<std::string>& words) {
  Arguments args(words, {{"--json", false}});
  args.Positional({}, 0);
  const std::vector<DriveLink> drives = ListDriveLinks();
  if (args.Has("--json")) {
    JsonWriter json(std::cout);
    BeginJsonAnswer(json, S_OK).Key("drives").BeginArray();
    for (const DriveLink& drive : drives)
      json.BeginObject()
          .Key("drive")
          .String(DriveName(drive.letter))
          .Key("link")
          .String(drive.link)
          .Key("target")
          .String(drive.target)
          .Key("exists")
          .Bool(drive.targetExists)
          .EndObject();
    json.EndArray().EndObject();
    return kExitSuccess;
  }
  if (drives.empty()) {
    std::cout << "no drives\n";
    return kExitSuccess;
  }
  std::vector<std::vector<std::string>> rows = {{"drive", "target", "state"}};
  for (const DriveLink& drive : drives)
    rows.push_back({DriveName(drive.letter), Shown(drive.target), drive.targetExists ? "present" : "missing"});
  PrintTable(std::cout, rows);
  return kExitSuccess;
}

int RunRemove(const std::vector<std::string>& words) {
  Arguments args(words, {});
  const char letter = ParseDriveLetter(args.Positional({"DRIVE"}, 1)[0]);
  const std::string link = DriveLinkPath(letter);
  std::error_code error;
  const fs::file_status status = fs::symlink_status(link, error);
  if (!fs::exists(status)) {
    std::cout << "no drive " << DriveName(letter) << '\n';
    return kExitNegative;
  }
  if (!fs::is_symlink(status)) return Refuse("drive remove", Shown(link) + " is no link; it is left as it is");
  const std::string target = fs::read_symlink(link, error).string();
  if (!fs::remove(link, error) || error)
    return Refuse("drive remove", "cannot remove " + Shown(link) + ": " + error.message());
  std::cout << DriveName(letter) << " removed (was -> " << Shown(target) << ")\n";
  return kExitSuccess;
}

}  // namespace

const Command kDriveAddCommand = {
    "drive add", "drive add DRIVE FOLDER [--replace] [--json]", "make FOLDER the root of a drive letter",
    R"(Links DRIVE (D: or D) to FOLDER: the link $MAV_ROOT/dosdevices/d:, through which every
path on D: (D:\Video, the settings' drive letter D) reaches FOLDER. FOLDER must be a folder
that exists (a mounted disk, say); a relative one is taken from the working folder.

A link to the same folder is found and kept. A link to another folder is refused unless
--replace is given; the new link then takes its place at once. An entry that is no link is
never touched.

Options:
  --replace   link DRIVE to FOLDER even when it links to another folder now.

Exit: 0 linked (made, found or replaced), 2 a usage error, 3 refused or failed.)",
    RunAdd};

const Command kDriveListCommand = {
    "drive list", "drive list [--json]", "show the drive letters and their folders",
    R"(Lists each drive link in $MAV_ROOT/dosdevices: the drive, the folder it links to (as the
link holds it), and whether that folder is there ("present") or not ("missing", as when
the disk is not mounted).

Options:
  --json   print {"drives": [{"drive", "link", "target", "exists"}]}.

Exit: 0.)",
    RunList};

const Command kDriveRemoveCommand = {
    "drive remove", "drive remove DRIVE [--json]", "remove a drive letter",
    R"(Removes the link $MAV_ROOT/dosdevices/d: of DRIVE; the folder it linked to is not touched.
An entry that is no link is left as it is.

Exit: 0 removed, 1 there is no such drive, 2 a usage error, 3 refused or failed.)",
    RunRemove};

}  // namespace mavstorage
