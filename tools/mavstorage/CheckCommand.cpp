// mavstorage check: whether every storage location can be reached, and which cannot.
#include <iostream>

#include "Arguments.h"
#include "Command.h"
#include "JsonWriter.h"
#include "LocationManager.h"
#include "Results.h"
#include "TextOutput.h"
#include "platform/Files.h"
#include "platform/WideString.h"
#include "storage/LocationVolume.h"

namespace mavstorage {

namespace {

int RunCheck(const std::vector<std::string>& words) {
  Arguments args(words, {{"--json", false}});
  args.Positional({}, 0);

  ComApartment apartment;
  HRESULT hr = apartment.Result();
  std::string step = "CoInitializeEx";
  LocationDataList list;
  {
    CComPtr<IMavStorageLocationManager> manager;
    if (SUCCEEDED(hr)) hr = InitializeLocationManager(manager, step);
    if (SUCCEEDED(hr)) {
      step = "GetStorageLocationData";
      hr = manager->GetStorageLocationData(nullptr, nullptr, list.CountOut(), list.ItemsOut());
    }
    if (SUCCEEDED(hr)) {
      step = "CheckStorageLocations";
      hr = manager->CheckStorageLocations();
    }
  }

  // The manager answers yes or no; which paths are missing, or claimed and without their
  // marker, is looked up here, the same way.
  std::vector<std::string> missing;
  std::vector<std::string> notReady;
  if (SUCCEEDED(hr)) {
    const auto claims = mav::storage::VolumeClaims::Read();
    for (ULONG i = 0; i < list.size(); ++i) {
      const std::string path = mav::platform::Utf16ToUtf8(list[i].path ? list[i].path : u"");
      if (GetFileAttributesW(list[i].path) == INVALID_FILE_ATTRIBUTES)
        missing.push_back(path);
      else if (!mav::storage::ClaimedVolumeReady(claims, list[i].path))
        notReady.push_back(path);
    }
  }

  if (FAILED(hr)) PrintFailure("check", step, hr);
  if (args.Has("--json")) {
    JsonWriter json(std::cout);
    json.BeginObject();
    json.Key("result").String(ResultCode(hr));
    json.Key("missingPaths").BeginArray();
    for (const std::string& path : missing) json.String(path);
    json.EndArray();
    json.Key("notReadyPaths").BeginArray();
    for (const std::string& path : notReady) json.String(path);
    json.EndArray();
    json.EndObject();
  } else if (SUCCEEDED(hr)) {
    for (const std::string& path : missing) std::cout << "missing: " << PrintableText(path) << '\n';
    for (const std::string& path : notReady)
      std::cout << "not ready: " << PrintableText(path) << " (claimed, and its volume's marker is not there)\n";
    if (hr == S_OK)
      std::cout << "all " << list.size() << " storage locations are there\n";
    else if (notReady.empty())
      std::cout << missing.size() << " of " << list.size() << " storage locations are missing\n";
    else
      std::cout << missing.size() + notReady.size() << " of " << list.size()
                << " storage locations are missing or not ready\n";
  }
  return ExitCodeFor(hr);
}

}  // namespace

const Command kCheckCommand = {"check", "check [--json]", "check that every storage location is there",
                               R"(Reads the settings through the location manager and asks it whether every storage
location exists (CheckStorageLocations); the paths that do not are listed. A location
whose volume is claimed ('mavstorage volume claim') and whose marker is not there is not
ready: its disk is not mounted, or not the claimed one.

Options:
  --json   print {"result", "missingPaths": [paths], "notReadyPaths": [paths]}, result as
           "0x%08x" (0x00000000 all there, 0x00000001 some missing or not ready).

Exit: 0 all there, 1 some missing or not ready, 3 the settings or the database could not
be read.)",
                               RunCheck};

}  // namespace mavstorage
