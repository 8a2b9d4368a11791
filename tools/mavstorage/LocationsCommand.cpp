// mavstorage locations: the storage locations as the location manager reads them from the
// settings, with the reserve and the storage folder.
#include <cstdio>
#include <iostream>

#include "Arguments.h"
#include "Command.h"
#include "CommandOpening.h"
#include "JsonWriter.h"
#include "LocationManager.h"
#include "LocationRecordJson.h"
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
std::string VolumeCell(const mav::storage::VolumeClaims& claims, const OLECHAR* path) {
  const VolumeSpace volume = MeasureVolume(claims, path);
  if (!volume.readable) {
    const std::string word = volume.notReady ? "not ready" : "unreadable";
    const size_t left = (kBarWidth - word.size()) / 2;
    return "[" + std::string(left, ' ') + word + std::string(kBarWidth - word.size() - left, ' ') + "]";
  }
  const uint64_t used = volume.totalBytes - volume.freeBytes;
  std::string percent = SharePercent(used, volume.totalBytes);
  percent.insert(0, percent.size() < 4 ? 4 - percent.size() : 0, ' ');
  return ShareBar(used, volume.totalBytes, kBarWidth) + " " + percent + " of " + FormatBytes(volume.totalBytes);
}

void WriteJson(HRESULT result, ULONG leaveSpaceFree, const CComBSTR& storageFolder, const LocationDataList& list) {
  JsonWriter json(std::cout);
  BeginJsonAnswer(json, result);
  json.Key("leaveSpaceFree").Number(leaveSpaceFree);
  json.Key("storageFolder").String(storageFolder.m_str);
  json.Key("locations").BeginArray();
  for (ULONG i = 0; i < list.size(); ++i) {
    json.BeginObject();
    WriteLocationRecordMembers(json, list[i]);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

void WriteText(ULONG leaveSpaceFree, const CComBSTR& storageFolder, const LocationDataList& list) {
  std::cout << "reserve:        "
            << (leaveSpaceFree <= kLargestPercentage ? std::to_string(leaveSpaceFree) + " % of each volume"
                                                     : std::to_string(leaveSpaceFree) + " MB on each volume")
            << '\n';
  std::cout << "storage folder: " << PrintableText(Utf8(storageFolder.m_str)) << '\n';
  std::cout << "locations:      " << list.size() << "\n\n";
  if (list.size() == 0) return;
  const auto claims = mav::storage::VolumeClaims::Read();
  std::vector<std::vector<std::string>> rows = {
      {"id", "type", "path", "selections", "weight", "usable", "free", "volume used"}};
  for (ULONG i = 0; i < list.size(); ++i) {
    const StorageLocationData& entry = list[i];
    char weight[32];
    std::snprintf(weight, sizeof weight, "%.3f", entry.weight);
    rows.push_back({std::to_string(entry.locationId), LocationTypeText(entry.type), PrintableText(Utf8(entry.path)),
                    std::to_string(entry.selectionCount), weight, FormatBytes(entry.usableBytes),
                    FormatBytes(entry.freeBytes), VolumeCell(claims, entry.path)});
  }
  PrintTable(std::cout, rows, "  ");
  std::cout << "\n  volume used: how full the volume that holds the location is, '#' used and '.' free\n"
               "  (the reserve included), and the used share of its size. usable and free are the\n"
               "  manager's figures, after the reserve.\n";
}

int RunLocations(const std::vector<std::string>& words) {
  Arguments args(words, {{"--json", false}});
  args.Positional({}, 0);
  const bool json = args.Has("--json");

  std::string step;
  ULONG leaveSpaceFree = 0;
  CComBSTR storageFolder;
  LocationDataList list;
  HRESULT hr = WithLocationManager(step, [&](IMavStorageLocationManager& manager) {
    step = "GetStorageLocationData";
    return manager.GetStorageLocationData(&leaveSpaceFree, &storageFolder, list.CountOut(), list.ItemsOut());
  });
  if (FAILED(hr)) PrintFailure("locations", step, hr);
  if (json)
    WriteJson(hr, leaveSpaceFree, storageFolder, list);
  else if (SUCCEEDED(hr))
    WriteText(leaveSpaceFree, storageFolder, list);
  return ExitCodeFor(hr);
}

}  // namespace

const Command kLocationsCommand = {
    "locations", "locations [--json]", "show the storage locations, the reserve and the storage folder",
    R"(Reads the recorder's settings through the location manager (Initialize(0, 0)) and shows
what it made of them: the space left free on each volume (a percentage, or megabytes when the
settings name them), the storage folder, and each location with its database id, its type
(index, content or index+content), path, selections since it was last measured, weight,
usable and free bytes, and a bar for how full the volume that holds it is:

  [##..................]   8% of 252.0 GiB

'#' is the volume's used space and '.' its free space, the reserve included, measured as
the output is made; "unreadable" when the volume does not answer, and "not ready" when the
location is claimed ('mavstorage volume claim') and its marker is not there.

Options:
  --json   print {"leaveSpaceFree", "storageFolder", "locations": [{"locationId", "path",
           "type", "selectionCount", "weight", "usableBytes", "freeBytes",
           "lastFailureTime"}]}. type is the number (1 content, 2 index, 3 both),
           lastFailureTime a FILETIME in 100-ns ticks since 1601 (0: never failed). On a
           failure the rest is empty.

Exit: 0 shown, 3 the settings or the database could not be read.)",
    RunLocations};

}  // namespace mavstorage
