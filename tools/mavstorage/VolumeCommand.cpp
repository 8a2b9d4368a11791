// mavstorage volume claim|list|release: the administrator's claims on storage locations'
// volumes. A claim puts a marker with a random identity on the location's volume and records
// it in the registry; from then on the storage manager takes the location for unreadable
// (not ready) whenever that marker is not there, as when the disk is not mounted.
#include <iostream>

#include "Arguments.h"
#include "Command.h"
#include "JsonWriter.h"
#include "Results.h"
#include "TextOutput.h"
#include "platform/Paths.h"
#include "platform/WideString.h"
#include "storage/VolumeClaim.h"
#include "storage/VolumeClaims.h"
#include "storage/VolumeMarker.h"

namespace mavstorage {

namespace {

using mav::platform::Utf16ToUtf8;
using mav::platform::Utf8ToUtf16;

// Throws UsageError for an empty PATH, which main turns into exit code 2, so claim and release
// reach the storage calls only with a non-empty path.
std::u16string PathArgument(const std::vector<std::string>& words) {
  Arguments args(words, {});
  const std::string path = args.Positional({"PATH"}, 1)[0];
  if (path.empty()) throw UsageError("PATH must name a storage location");
  return Utf8ToUtf16(path);
}

// For text that a person reads: the conversion comes first because PrintableText is given UTF-8.
// The JSON answer of RunList does not use it and passes the UTF-16 strings on as they are.
std::string Shown(const std::u16string& text) { return PrintableText(Utf16ToUtf8(text)); }

// Leaves the claiming itself to ClaimLocationVolume and turns its HRESULT and outcome into
// messages and an exit code. The identity and the outcome are read only after success; a failure
// is explained from the HRESULT alone.
int RunClaim(const std::vector<std::string>& words) {
  const std::u16string path = PathArgument(words);
  std::u16string identity;
  mav::storage::ClaimOutcome outcome{};
  const HRESULT hr = mav::storage::ClaimLocationVolume(path.c_str(), &identity, &outcome);
  if (FAILED(hr)) {
    PrintFailure("volume claim", Shown(path), hr);
    if (hr == HRESULT_FROM_WIN32(ERROR_NOT_READY)) {
      // The claims are read again only to word the hint, which shows the path as the claim spells
      // it. FindExact can return null, and the hint then leaves that part out. The claims stay in
      // a named local so that they outlive the pointer.
      const auto claims = mav::storage::VolumeClaims::Read();
      const mav::storage::VolumeClaim* claim = claims.FindExact(path.c_str());
      std::cerr << "It is claimed" << (claim ? " (as " + Shown(claim->path) + ")" : std::string())
                << ", but its marker is not there: is its disk mounted? To claim the folder\n"
                   "as it is now, release the claim first ('mavstorage volume release PATH').\n";
    } else if (hr == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS))
      std::cerr << "Something named " << Utf16ToUtf8(mav::storage::kVolumeMarkerName)
                << " that is no marker is there already; it is left as it is.\n";
    // The hints only add to the line PrintFailure wrote; with or without one, each failure ends in
    // the same exit code.
    return kExitFailure;
  }
  // Counts as success, so a script may repeat the claim without harm.
  if (outcome == mav::storage::ClaimOutcome::AlreadyClaimed) {
    std::cout << Shown(path) << " is claimed already, and its marker is there: " << Shown(identity) << '\n';
    return kExitSuccess;
  }
  // Reached by a claim made now, whether its marker is new or adopted; only an adopted one gets
  // the note about the earlier claim. The marker's path goes through TranslatePath and then
  // straight to PrintableText, without the UTF-16 conversion that Shown does.
  std::cout << "claimed " << Shown(path) << ": " << Shown(identity)
            << (outcome == mav::storage::ClaimOutcome::Adopted ? " (the marker there, from an earlier claim, is kept)"
                                                               : "")
            << '\n'
            << "marker:  "
            << PrintableText(mav::platform::TranslatePath(mav::storage::VolumeMarkerPath(path.c_str()).c_str()))
            << '\n';
  return kExitSuccess;
}

int RunList(const std::vector<std::string>& words) {
  // This command declares --json itself and writes its own object, whereas claim and release hand
  // Arguments an empty option list.
  Arguments args(words, {{"--json", false}});
  args.Positional({}, 0);
  const auto claims = mav::storage::VolumeClaims::Read().List();
  // Runs parallel to claims: states[i] is the marker of claims[i], and both the JSON and the table
  // pair them by index, so neither list may be sorted or filtered alone.
  std::vector<mav::storage::MarkerState> states;
  for (const auto& claim : claims) states.push_back(mav::storage::ReadVolumeMarker(claim.path.c_str(), claim.identity));

  if (args.Has("--json")) {
    JsonWriter json(std::cout);
    // Opens the answer's outer object with S_OK whatever the marker states are, since a missing
    // marker is something to list and not a failure of the command. Without claims the array is
    // simply empty.
    BeginJsonAnswer(json, S_OK);
    json.Key("claims").BeginArray();
    for (size_t i = 0; i < claims.size(); ++i) {
      json.BeginObject();
      json.Key("path").String(claims[i].path.c_str());
      json.Key("identity").String(claims[i].identity.c_str());
      json.Key("marker").String(mav::storage::MarkerStateName(states[i]));
      json.EndObject();
    }
    json.EndArray();
    // Closes the object that BeginJsonAnswer opened.
    json.EndObject();
    return kExitSuccess;
  }
  if (claims.empty()) {
    std::cout << "no claimed volumes\n";
    return kExitSuccess;
  }
  // The first row holds the headings, so each later row must keep the order path, marker,
  // identity.
  std::vector<std::vector<std::string>> rows = {{"path", "marker", "identity"}};
  for (size_t i = 0; i < claims.size(); ++i)
    rows.push_back({Shown(claims[i].path), mav::storage::MarkerStateName(states[i]), Shown(claims[i].identity)});
  PrintTable(std::cout, rows);
  // Prints the note once however many markers are absent: with present, missing, different, the
  // first is skipped, the second prints it and the break ends the loop before the third.
  for (auto state : states) {
    if (state == mav::storage::MarkerState::Present) continue;
    std::cout << "\nA location whose marker is not present counts as not ready: its volume is not used.\n";
    break;
  }
  return kExitSuccess;
}

// Like RunClaim, reads the outcome only when the call succeeded. A path without a claim is
// therefore a successful call with its own outcome and exit code, not a failure.
int RunRelease(const std::vector<std::string>& words) {
  const std::u16string path = PathArgument(words);
  mav::storage::ReleaseOutcome outcome{};
  const HRESULT hr = mav::storage::ReleaseLocationVolume(path.c_str(), &outcome);
  if (FAILED(hr)) {
    PrintFailure("volume release", Shown(path), hr);
    return kExitFailure;
  }
  switch (outcome) {
    case mav::storage::ReleaseOutcome::NotClaimed:
      std::cout << Shown(path) << " is not claimed\n";
      // The one outcome that returns from inside the switch; both kinds of release break out to
      // the shared success below, because the claim is gone whether or not a marker file was
      // removed.
      return kExitNegative;
    case mav::storage::ReleaseOutcome::Released:
      std::cout << "released " << Shown(path) << "; its marker is removed\n";
      break;
    case mav::storage::ReleaseOutcome::ReleasedMarkerLeft:
      std::cout << "released " << Shown(path)
                << "; its marker was not there (or not this claim's), so no file was removed\n";
      break;
  }
  return kExitSuccess;
}

}  // namespace

// main.cpp splits the name at its spaces and matches it against the leading words, then passes on
// the rest: for "volume claim /srv/rec1" two words are taken and RunClaim receives only
// "/srv/rec1".
const Command kVolumeClaimCommand = {
    "volume claim", "volume claim PATH [--json]", "claim the volume of a storage location with a marker",
    R"(Writes a marker, the file .mavstorage-volume holding a new random identity, into the
location's folder (PATH as the settings write it: D:\Content, /srv/rec1), and records the
claim under HKLM\SOFTWARE\Corvex\MVSSuite\7.4\VolumeClaims (value PATH, the identity as
data). Claim a location while its disk is mounted.

A claimed location whose marker is missing or different is not ready (ERROR_NOT_READY)
wherever the storage manager asks about its volume: its measurement fails (weight 0, a
failure time, one error line), the choice passes it over, 'check' fails, and the migration
check finds it inaccessible. Locations are matched by path as the settings write them,
without regard to case or a trailing backslash. The marker is looked at every time; a new
claim of a path reaches the storage managers created after it (restart the recorder), a
release or a claim made anew reaches running ones too.

The marker is created anew, never through a link and never over a file that is there. A
marker of an earlier claim found there (the claim was released while the disk was away, or
the registry was lost) is kept, and its identity is recorded. Claiming a path again does
nothing while its marker is there, and is refused while it is not (the disk may not be
mounted).

Exit: 0 claimed (or claimed already), 2 usage, 3 refused or failed (the folder is missing,
the claim's marker is not there, something of the marker's name that is no marker is there,
the registry or the folder cannot be written).)",
    RunClaim};

// PrintHelp capitalises the summary's first letter and adds the full stop, so the summary is
// written without either.
const Command kVolumeListCommand = {
    "volume list", "volume list [--json]", "show the claimed volumes and whether their markers are there",
    R"(Lists each claim with its identity and its marker: present (there and holding the claim's
identity), missing (no file), different (another identity, or not a marker), unreadable (a
link, a folder, or a file that cannot be read).

Options:
  --json   print {"claims": [{"path", "identity", "marker"}]}.

Exit: 0.)",
    RunList};

// The exit codes listed here repeat what RunRelease and main return; a change to one needs the
// same change in the other.
const Command kVolumeReleaseCommand = {
    "volume release", "volume release PATH [--json]", "release the claim on a storage location's volume",
    R"(Removes the claim of PATH from the registry, and then its marker when the marker holds the
claim's identity (anything else of that name is left as it is). The location then behaves
as it did before it was claimed.

Exit: 0 released, 1 PATH is not claimed, 2 usage, 3 failed.)",
    RunRelease};

}  // namespace mavstorage
