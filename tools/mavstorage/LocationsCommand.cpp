// mavstorage locations: the storage locations as the location manager reads them from the
// settings, with the reserve and the storage folder.
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "Arguments.h"
#include "Command.h"
#include "CommandOpening.h"
#include "JsonWriter.h"
#include "LocationManager.h"
#include "LocationRecordJson.h"
#include "LocationVolumes.h"
#include "Results.h"
#include "TextOutput.h"
#include "VolumeSpace.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

// The manager keeps the reserve as a percentage (10 to 80) or as megabytes (1024 at least),
// and hands out whichever applies.
constexpr ULONG kLargestPercentage = 100;

// Cells of the bar that shows how full a location's volume is.
constexpr size_t kBarWidth = 20;

std::string Utf8(const OLECHAR* text) { return text ? mav::platform::Utf16ToUtf8(text) : std::string(); }

// "[###.................]   8% of 252.0 GiB", or the bar's width of blanks around
// "unreadable" when the volume does not answer ("not ready" when its claim's marker is gone).
std::string VolumeCell(const VolumeSpace& volume) {
  if (!volume.readable) {
    const std::string word = VolumeState(volume);
    // The words VolumeState returns have at most 14 characters, so these unsigned subtractions
    // stay above zero. "not ready" has 9: 5 blanks go before it and 6 after, 20 cells in all. A
    // longer word than the bar is wide would wrap around.
    const size_t left = (kBarWidth - word.size()) / 2;
    return "[" + std::string(left, ' ') + word + std::string(kBarWidth - word.size() - left, ' ') + "]";
  }
  const uint64_t used = volume.totalBytes - volume.freeBytes;
  std::string percent = SharePercent(used, volume.totalBytes);
  // Pads to four characters, the width of "100%", so that the text after it lines up: "8%" gets
  // two blanks. The test keeps the unsigned difference from wrapping when the text is longer.
  percent.insert(0, percent.size() < 4 ? 4 - percent.size() : 0, ' ');
  return ShareBar(used, volume.totalBytes, kBarWidth) + " " + percent + " of " + FormatBytes(volume.totalBytes);
}

// The pointers still belong to the list, which has to outlive their use. Null paths are kept, so
// that an index means the same location in the list and in the volumes looked up from it.
std::vector<const WCHAR*> PathsOf(const LocationDataList& list) {
  std::vector<const WCHAR*> paths;
  for (ULONG i = 0; i < list.size(); ++i) paths.push_back(list[i].path);
  return paths;
}

// Under the table, each volume once: where it is mounted and from what, its locations, and
// where a location written otherwise (a drive, a link) really is.
void WriteVolumeGroups(const LocationDataList& list, const std::vector<LocationVolume>& volumes) {
  size_t count = 0;
  // The highest number is also the count of volumes, as they are numbered from 1 without gaps.
  // Locations without a path have number 0 and so appear in no group.
  for (const LocationVolume& volume : volumes) count = std::max(count, volume.number);
  std::cout << "\n  volumes: " << count << '\n';
  for (size_t number = 1; number <= count; ++number) {
    std::vector<ULONG> members;
    for (ULONG i = 0; i < list.size(); ++i)
      if (volumes[i].number == number) members.push_back(i);
    if (members.empty()) continue;
    // A claimed location whose marker is gone does not answer; another on its volume may.
    const auto answering =
        std::find_if(members.begin(), members.end(), [&](ULONG i) { return volumes[i].space.readable; });
    // One location speaks for the whole group, preferably one whose space could be read. If
    // locations 1 and 4 share a volume and the marker of 1 is gone, the heading takes its figures
    // from 4; if none answers, the first member gives the heading its mount or its state.
    const LocationVolume& first = volumes[answering != members.end() ? *answering : members[0]];
    std::string heading = "  " + std::to_string(number) + "  ";
    if (first.mountKnown)
      heading += PrintableText(MountText(first));
    else
      heading += VolumeState(first.space);
    if (first.space.readable)
      heading +=
          ", " + FormatBytes(first.space.availableBytes) + " available of " + FormatBytes(first.space.totalBytes);
    std::string ids;
    for (ULONG i : members) ids += (ids.empty() ? "" : ", ") + std::to_string(list[i].locationId);
    std::cout << heading << '\n' << "     " << (members.size() == 1 ? "location " : "locations ") << ids << '\n';
    for (ULONG i : members) {
      const std::string path = Utf8(list[i].path);
      // Shown only where the folder found differs from the path as the settings write it, so a
      // location given by its real folder adds no line.
      if (volumes[i].mountKnown && volumes[i].mount.folder != path)
        std::cout << "     " << PrintableText(path) << " is " << PrintableText(volumes[i].mount.folder) << '\n';
    }
  }
}

void WriteJson(HRESULT result, ULONG leaveSpaceFree, const CComBSTR& storageFolder, const LocationDataList& list,
               const std::vector<LocationVolume>& volumes) {
  // A failure shows nothing of what was read before it.
  const bool shown = SUCCEEDED(result);
  JsonWriter json(std::cout);
  BeginJsonAnswer(json, result);
  json.Key("leaveSpaceFree").Number(shown ? leaveSpaceFree : 0);
  // Null is written as the empty string, so the member is there on a failure too.
  json.Key("storageFolder").String(shown ? storageFolder.m_str : nullptr);
  json.Key("locations").BeginArray();
  // The test of shown also guards volumes[i]: when the manager hands out its list but its check
  // then fails, the list has entries while volumes is still empty.
  for (ULONG i = 0; shown && i < list.size(); ++i) {
    json.BeginObject();
    WriteLocationRecordMembers(json, list[i]);
    WriteLocationVolumeMember(json, volumes[i], true);
    json.EndObject();
  }
  json.EndArray();
  // Closes the object that BeginJsonAnswer opened.
  json.EndObject();
}

// Called only for a success, with one volume for each entry of the list. Two sources meet in the
// table: usable and free come from the manager's record, while available and the bar come from the
// command's own look at the volume, so the figures need not agree exactly.
void WriteText(HRESULT result, ULONG leaveSpaceFree, const CComBSTR& storageFolder, const LocationDataList& list,
               const std::vector<LocationVolume>& volumes) {
  std::cout << "reserve:        "
            << (leaveSpaceFree <= kLargestPercentage ? std::to_string(leaveSpaceFree) + " % of each volume"
                                                     : std::to_string(leaveSpaceFree) + " MB on each volume")
            << '\n';
  std::cout << "storage folder: " << PrintableText(Utf8(storageFolder.m_str)) << '\n';
  std::cout << "locations:      " << list.size() << "\n\n";
  // Without locations there is nothing for the table, its legend or the volume groups to show.
  if (list.size() == 0) return;
  std::vector<std::vector<std::string>> rows = {
      {"id", "type", "path", "selections", "weight", "usable", "free", "available", "volume", "volume used"}};
  for (ULONG i = 0; i < list.size(); ++i) {
    const StorageLocationData& entry = list[i];
    char weight[32];
    std::snprintf(weight, sizeof weight, "%.3f", entry.weight);
    rows.push_back({std::to_string(entry.locationId), LocationTypeText(entry.type), PrintableText(Utf8(entry.path)),
                    std::to_string(entry.selectionCount), weight, FormatBytes(entry.usableBytes),
                    FormatBytes(entry.freeBytes),
                    volumes[i].space.readable ? FormatBytes(volumes[i].space.availableBytes) : "-",
                    volumes[i].number ? std::to_string(volumes[i].number) : "-", VolumeCell(volumes[i].space)});
  }
  PrintTable(std::cout, rows, "  ");
  std::cout << "\n  volume used: how full the volume that holds the location is, '#' used and '.' free\n"
               "  (the reserve included), and the used share of its size. usable and free are the\n"
               "  manager's figures, after the reserve.\n"
               "  available: what the volume still lets the recorder write (df's Avail: without the\n"
               "  blocks kept for root), before the reserve. volume: the number of the volume below;\n"
               "  locations with one number share its space.\n";
  WriteVolumeGroups(list, volumes);
  // The hint rests on the final verdict, so it also appears when the manager found nothing wrong
  // but a volume shown above could not be read.
  if (result == S_FALSE)
    std::cout << "\n  not every storage location is there to use: 'mavstorage check' names those that are not\n";
}

// S_FALSE, as check answers, when the manager finds a location missing or not ready, or when
// a volume shown here did not answer (the manager's check asks for the folder, not its space).
HRESULT Verdict(HRESULT managersCheck, const std::vector<LocationVolume>& volumes) {
  // A failure or an S_FALSE from the manager stands as it is; the volumes can only lower an S_OK
  // to S_FALSE and never turn a result into a failure.
  if (managersCheck != S_OK) return managersCheck;
  for (const LocationVolume& volume : volumes)
    if (volume.number != 0 && !volume.space.readable) return S_FALSE;
  return S_OK;
}

// Gets the list from the manager, has the manager check it, and only then measures the volumes,
// whose state can still change the result. The list owns the records and their paths until the
// function returns, so the borrowed path pointers stay valid through the output.
int RunLocations(const std::vector<std::string>& words) {
  Arguments args(words, {{"--json", false}});
  args.Positional({}, 0);
  const bool json = args.Has("--json");

  std::string step;
  ULONG leaveSpaceFree = 0;
  CComBSTR storageFolder;
  LocationDataList list;
  HRESULT hr = WithLocationManager(step, [&](IMavStorageLocationManager& manager) {
    // Renamed before each call, so that the failure message names the call that failed.
    step = "GetStorageLocationData";
    HRESULT result = manager.GetStorageLocationData(&leaveSpaceFree, &storageFolder, list.CountOut(), list.ItemsOut());
    // The check runs only once the list has been read, and its result replaces that of the read.
    // An S_FALSE from it still counts as success below, so the locations are shown.
    if (SUCCEEDED(result)) {
      step = "CheckStorageLocations";
      result = manager.CheckStorageLocations();
    }
    return result;
  });
  std::vector<LocationVolume> volumes;
  if (SUCCEEDED(hr)) {
    volumes = LookUpLocationVolumes(PathsOf(list));
    hr = Verdict(hr, volumes);
  } else {
    PrintFailure("locations", step, hr);
  }
  // With --json an answer is written on a failure too, next to the message from PrintFailure, so a
  // program reading it still gets a complete object. In text mode the message is all there is.
  if (json)
    WriteJson(hr, leaveSpaceFree, storageFolder, list, volumes);
  else if (SUCCEEDED(hr))
    WriteText(hr, leaveSpaceFree, storageFolder, list, volumes);
  return ExitCodeFor(hr);
}

}  // namespace

// The help text restates what the functions above decide, such as the 20 cells of the bar, the
// JSON members and when S_FALSE is given, so a change to one of these has to be made here as well.
const Command kLocationsCommand = {
    "locations", "locations [--json]", "show the storage locations, the reserve and the storage folder",
    R"(Reads the recorder's settings through the location manager (Initialize(0, 0)) and shows
what it made of them: the space left free on each volume (a percentage, or megabytes when the
settings name them), the storage folder, and each location with its database id, its type
(index, content or index+content), path, selections since it was last measured, weight,
usable and free bytes, the space its volume still lets the recorder write (available, as
df's Avail: without the blocks kept for root, before the reserve), the number of that volume
and a bar for how full it is:

  [##..................]   8% of 252.0 GiB

'#' is the volume's used space and '.' its free space, the reserve included, measured as
the output is made; "unreadable" when the volume does not answer, and "not ready" when the
location is claimed ('mavstorage volume claim') and its marker is not there.

Below the table each volume once, by its number: the device mounted and where, the space
available of its size, its locations (one number, one volume's space, however many mounts
lead to it) and, for a location written as a drive or through a link, the folder it is.

Options:
  --json   print {"leaveSpaceFree", "storageFolder", "locations": [{"locationId", "path",
           "type", "selectionCount", "weight", "usableBytes", "freeBytes",
           "lastFailureTime", "volume"}]}. type is the number (1 content, 2 index, 3 both),
           lastFailureTime a FILETIME in 100-ns ticks since 1601 (0: never failed). volume
           is {"number", "state" ("ready", "unreadable" or "not ready"), "totalBytes",
           "freeBytes", "availableBytes" (when ready), "folder", "mountPoint", "device",
           "fileSystem" (when the mount is known)}, measured by the command itself. result
           is S_OK when every location is there to use and S_FALSE when one is not; on a
           failure the rest is empty.

Exit: 0 every location there to use; 1 shown, but a location is missing or not ready, as
'mavstorage check' finds it, or unreadable: its volume failed or did not answer within the
bound; 3 the settings or the database could not be read.)",
    RunLocations};

}  // namespace mavstorage
