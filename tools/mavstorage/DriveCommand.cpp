// mavstorage drive add|list|remove: the drive letters of the machine, the links that make a
// folder (a mounted disk) the root of a drive the settings can name.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>

#include "Arguments.h"
#include "Command.h"
#include "DriveLinks.h"
#include "JsonWriter.h"
#include "Results.h"
#include "TextOutput.h"
#include "platform/WideString.h"
#include "storage/LocationReadiness.h"
#include "storage/VolumeClaim.h"
#include "storage/VolumeMarker.h"
#include "storage/VolumeQuestion.h"

namespace mavstorage {

namespace {

namespace fs = std::filesystem;

// For text a person reads; the JSON answer takes the paths as they are.
std::string Shown(const std::string& path) { return PrintableText(path); }

// Returns the exit code so that a caller can print and leave in one statement. It undoes nothing
// that was done before.
int Refuse(const std::string& command, const std::string& message) {
  std::cerr << "mavstorage " << command << ": " << message << '\n';
  return kExitFailure;
}

// The new link is made beside the old one and renamed over it, so that the drive is never
// missing in between.
std::error_code ReplaceLink(const std::string& link, const std::string& target) {
  // The name stays in the link's own folder, so the rename below never crosses file systems. The
  // process id keeps two runs at the same time apart: process 4711 makes a name ending in
  // ".new-4711".
  const std::string fresh = link + ".new-" + std::to_string(getpid());
  std::error_code error;
  // A leftover of the same name would make the creation below fail. The result of this removal
  // does not matter, as the next call sets error anew.
  fs::remove(fresh, error);
  fs::create_directory_symlink(target, fresh, error);
  // The rename replaces the old link itself, not the folder it leads to, and in one step: a reader
  // finds either the old target or the new one.
  if (!error) fs::rename(fresh, link, error);
  if (error) {
    // The clean-up has its own error code, so that the caller gets the reason the replacement
    // failed and not the outcome of the removal.
    std::error_code ignored;
    fs::remove(fresh, ignored);
  }
  return error;
}

// Links the drive; kExitSuccess once it leads to target, else the refusal's code.
int LinkDrive(const std::string& drive, const std::string& link, const std::string& target, bool replace) {
  std::error_code error;
  // Looks at the entry itself without following it, so a link whose folder is gone still counts as
  // a link and can be replaced. When the look fails, the entry counts as absent, and the creation
  // further down reports what is wrong.
  const fs::file_status status = fs::symlink_status(link, error);
  if (fs::exists(status) && !fs::is_symlink(status))
    return Refuse("drive add", Shown(link) + " is there and is no link; it is left as it is");
  if (fs::is_symlink(status)) {
    // The link's text is compared as it stands, with nothing resolved: the same folder reached by
    // way of another symbolic link counts as a different target.
    const std::string current = fs::read_symlink(link, error).string();
    if (current == target) {
      std::cout << drive << " -> " << Shown(target) << " (found)\n";
      // Success lets RunAdd go on to the claim, so repeating the command can claim a drive that
      // was linked before its disk was mounted.
      return kExitSuccess;
    }
    if (!replace)
      return Refuse("drive add", drive + " links to " + Shown(current) + " already; --replace links it to " +
                                     Shown(target) + " instead");
    // The assignment is meant: an error code counts as true when it holds an error.
    if ((error = ReplaceLink(link, target)))
      return Refuse("drive add", "cannot link " + Shown(link) + ": " + error.message());
    std::cout << drive << " -> " << Shown(target) << " (replaced; was " << Shown(current) << ")\n";
    return kExitSuccess;
  }
  // The first drive may find no folder for the links yet; one that exists already is no error. The
  // creation that follows never overwrites, so an entry that appeared since the look above makes
  // it fail.
  fs::create_directories(fs::path(link).parent_path(), error);
  if (!error) fs::create_directory_symlink(target, link, error);
  if (error) return Refuse("drive add", "cannot link " + Shown(link) + ": " + error.message());
  std::cout << drive << " -> " << Shown(target) << " (made)\n";
  return kExitSuccess;
}

// A drive whose folder is a file system of its own is claimed, so that the day the disk is
// not mounted its empty mount point is not taken for it. A folder on the disk beneath is
// left unclaimed; one that should be a mount and is not now is said to be so.
int ClaimDrive(const std::string& drive, const std::string& target) {
  // The volume is claimed by the drive's name, not by the folder, so the link must lead to target
  // before this runs.
  const std::u16string path = mav::platform::Utf8ToUtf16(drive);
  if (!IsFileSystemRoot(target)) {
    // Asked under the volume bound: the folder's file system may not answer.
    const auto claims = std::make_shared<const mav::storage::VolumeClaims>(mav::storage::VolumeClaims::Read());
    const mav::storage::VolumeAnswer answer =
        mav::storage::AskVolumeQuestion(claims, path.c_str(), mav::storage::VolumeQuestion::kStatus);
    const mav::storage::LocationReadiness& readiness = answer.readiness;
    // Only a folder that should be a mount gets a hint. No answer in time, or another state,
    // passes without a word, and the exit stays a success because the link itself was made.
    if (answer.answered && readiness.state == mav::storage::Readiness::NotMounted)
      std::cout << drive << " is not claimed: " << Shown(mav::storage::ReadinessReason(readiness, path.c_str()))
                << "; once it is mounted: mavstorage volume claim " << drive << '\n';
    return kExitSuccess;
  }
  std::u16string identity;
  mav::storage::ClaimOutcome outcome{};
  const HRESULT hr = mav::storage::ClaimLocationVolume(path.c_str(), &identity, &outcome);
  // The link is not taken back after a failed claim: the command exits with a failure, but the
  // drive stays usable and the messages below say what can be done.
  if (FAILED(hr)) {
    PrintFailure("drive add", "claiming the volume of " + drive, hr);
    // This code means that a claim exists already but its marker was not found, so claiming again
    // cannot help until the old claim is released. Other failures leave the drive without a claim.
    if (hr == HRESULT_FROM_WIN32(ERROR_NOT_READY))
      std::cerr << drive << " is claimed, but its marker is not in " << Shown(target)
                << ": is this the claimed disk? To claim this one, release the claim first\n"
                   "('mavstorage volume release "
                << drive << "', then 'mavstorage volume claim " << drive << "').\n";
    else
      std::cerr << "The drive is linked, but not claimed; 'mavstorage drive add " << drive << " FOLDER --no-claim'"
                << " links it without a claim.\n";
    return kExitFailure;
  }
  const std::string id = Shown(mav::platform::Utf16ToUtf8(identity));
  if (outcome == mav::storage::ClaimOutcome::AlreadyClaimed) {
    std::cout << drive << " is claimed already, and its marker is there: " << id << '\n';
    return kExitSuccess;
  }
  // Two outcomes remain here: a new claim, or one that adopted the marker already on the disk. The
  // marker's path is shown below the folder, not the drive, so that it can be found with ordinary
  // tools.
  std::cout << "claimed " << drive << ", a file system of its own: " << id
            << (outcome == mav::storage::ClaimOutcome::Adopted ? " (the marker there, from an earlier claim, is kept)"
                                                               : "")
            << '\n'
            << "marker:  " << Shown(target + "/" + mav::platform::Utf16ToUtf8(mav::storage::kVolumeMarkerName)) << '\n';
  return kExitSuccess;
}

// Checks everything it can before it changes the disk: first the words, then the folder, then the
// link, and the claim last, since that works through the link.
int RunAdd(const std::vector<std::string>& words) {
  Arguments args(words, {{"--replace", false}, {"--no-claim", false}});
  const auto& positional = args.Positional({"DRIVE", "FOLDER"}, 2);
  const char letter = ParseDriveLetter(positional[0]);
  if (positional[1].empty()) throw UsageError("FOLDER must name a folder");
  std::error_code error;
  // A relative text in a symbolic link would be read from the link's own folder, so the target is
  // made absolute first. Run in /mnt, "disks/../video" becomes /mnt/video; this works on the text
  // alone and resolves no links.
  const std::string target = fs::absolute(positional[1], error).lexically_normal().string();
  const std::string drive = DriveName(letter);
  // The error of the path above is tested first, because is_directory sets the same variable anew.
  if (error || !fs::is_directory(target, error))
    return Refuse("drive add", Shown(target) + " is no folder: a drive is linked to a folder that exists");
  // A link that was found, made or replaced goes on to the claim; a refusal ends the command with
  // its own code.
  if (int linked = LinkDrive(drive, DriveLinkPath(letter), target, args.Has("--replace")); linked != kExitSuccess)
    return linked;
  return args.Has("--no-claim") ? kExitSuccess : ClaimDrive(drive, target);
}

int RunList(const std::vector<std::string>& words) {
  Arguments args(words, {{"--json", false}});
  args.Positional({}, 0);
  const std::vector<DriveLink> drives = ListDriveLinks();
  // Read once, so that all drives in the list are judged against the same claims.
  const auto claims = mav::storage::VolumeClaims::Read();
  // Both lists run parallel to drives: index i means the same drive in all three, so a reason is
  // stored even when it is empty.
  std::vector<std::string> states, reasons;
  for (const DriveLink& drive : drives) {
    std::string why;
    states.push_back(DriveState(drive, claims, &why));
    reasons.push_back(why);
  }
  if (args.Has("--json")) {
    JsonWriter json(std::cout);
    BeginJsonAnswer(json, S_OK).Key("drives").BeginArray();
    // "exists" and "state" can differ: the empty mount point of a disk that is not mounted does
    // exist, yet its state is not "present".
    for (size_t i = 0; i < drives.size(); ++i) {
      json.BeginObject()
          .Key("drive")
          .String(DriveName(drives[i].letter))
          .Key("link")
          .String(drives[i].link)
          .Key("target")
          .String(drives[i].target)
          .Key("exists")
          .Bool(drives[i].targetExists)
          .Key("state")
          .String(states[i]);
      if (states[i] != "present") json.Key("reason").String(reasons[i]);
      json.EndObject();
    }
    json.EndArray().EndObject();
    return kExitSuccess;
  }
  if (drives.empty()) {
    std::cout << "no drives\n";
    return kExitSuccess;
  }
  std::vector<std::vector<std::string>> rows = {{"drive", "target", "state"}};
  for (size_t i = 0; i < drives.size(); ++i)
    rows.push_back({DriveName(drives[i].letter), Shown(drives[i].target), states[i]});
  PrintTable(std::cout, rows);
  bool noted = false;
  for (size_t i = 0; i < drives.size(); ++i) {
    // The table says enough about these two states; the others get a line with their reason.
    if (states[i] == "present" || states[i] == "missing") continue;
    // The blank line after the table comes only before the first note: two drives that are not
    // ready give one blank line and two notes.
    std::cout << (noted ? "" : "\n") << DriveName(drives[i].letter) << ' ' << states[i] << ": " << Shown(reasons[i])
              << '\n';
    noted = true;
  }
  // The states do not change the exit code; a missing drive is an answer, not a failure.
  return kExitSuccess;
}

int RunRemove(const std::vector<std::string>& words) {
  Arguments args(words, {});
  const char letter = ParseDriveLetter(args.Positional({"DRIVE"}, 1)[0]);
  const std::string link = DriveLinkPath(letter);
  std::error_code error;
  // The entry itself is looked at, so a drive whose folder has gone can still be removed.
  const fs::file_status status = fs::symlink_status(link, error);
  if (!fs::exists(status)) {
    std::cout << "no drive " << DriveName(letter) << '\n';
    // A drive that is not there has its own code, 1, so that a script can tell it from a removal
    // that failed, 3.
    return kExitNegative;
  }
  // Without this check the removal below would also delete a plain file or an empty folder of that
  // name.
  if (!fs::is_symlink(status)) return Refuse("drive remove", Shown(link) + " is no link; it is left as it is");
  // Read before the removal, since the closing message names the folder and the link is gone by
  // then.
  const std::string target = fs::read_symlink(link, error).string();
  // Removes the link alone and leaves the folder behind it. A false without an error means the
  // link vanished since the look above, which counts as a failure too. No claim is released here;
  // 'mavstorage volume release' does that.
  if (!fs::remove(link, error) || error)
    return Refuse("drive remove", "cannot remove " + Shown(link) + ": " + error.message());
  std::cout << DriveName(letter) << " removed (was -> " << Shown(target) << ")\n";
  return kExitSuccess;
}

}  // namespace

const Command kDriveAddCommand = {
    "drive add", "drive add DRIVE FOLDER [--replace] [--no-claim] [--json]", "make FOLDER the root of a drive letter",
    R"(Links DRIVE (D: or D) to FOLDER: the link $MAV_ROOT/dosdevices/d:, through which every
path on D: (D:\Video, the settings' drive letter D) reaches FOLDER. FOLDER must be a folder
that exists (a mounted disk, say); a relative one is taken from the working folder.

A link to the same folder is found and kept. A link to another folder is refused unless
--replace is given; the new link then takes its place at once. An entry that is no link is
never touched.

When FOLDER is the root of a file system of its own (a mounted disk), the drive's volume is
claimed at once, as 'mavstorage volume claim DRIVE' does: the marker .mavstorage-volume is
written there, and from then on D: and every location on it count as missing (not mounted)
whenever the marker is not there, so that the empty mount point of a disk that is not
mounted is never taken for room. A folder on the disk beneath is not claimed.

Options:
  --replace    link DRIVE to FOLDER even when it links to another folder now.
  --no-claim   leave the drive's volume unclaimed.

Exit: 0 linked (made, found or replaced) and claimed where it is a disk of its own, 2 a
usage error, 3 refused or failed (a claim that failed leaves the link made).)",
    RunAdd};

// The raw string has the delimiter "text" because the help holds a closing parenthesis followed by
// a quote, after "not mounted", which would end a plain one there.
const Command kDriveListCommand = {
    "drive list", "drive list [--json]", "show the drive letters and their folders",
    R"text(Lists each drive link in $MAV_ROOT/dosdevices: the drive, the folder it links to (as the
link holds it), and its state: "present"; "missing" when the folder is not there;
"missing (not mounted)" when the folder is there but its disk is not (the drive's claim
finds no marker, or the folder lies below a mount point of /etc/fstab or a mount unit where
nothing is mounted now); "not ready" when the claim finds another marker. Why follows the
table.

Options:
  --json   print {"drives": [{"drive", "link", "target", "exists", "state", "reason"}]}
           (exists: the link leads to a folder; reason only when the state is not present).

Exit: 0.)text",
    RunList};

const Command kDriveRemoveCommand = {
    "drive remove", "drive remove DRIVE [--json]", "remove a drive letter",
    R"(Removes the link $MAV_ROOT/dosdevices/d: of DRIVE; the folder it linked to is not touched.
An entry that is no link is left as it is.

Exit: 0 removed, 1 there is no such drive, 2 a usage error, 3 refused or failed.)",
    RunRemove};

}  // namespace mavstorage
