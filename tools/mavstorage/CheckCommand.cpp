// mavstorage check: whether every storage location can be reached, and which cannot.
#include <iostream>
#include <memory>

#include "Arguments.h"
#include "Command.h"
#include "CommandOpening.h"
#include "JsonWriter.h"
#include "LocationManager.h"
#include "Results.h"
#include "TextOutput.h"
#include "platform/BlockingCall.h"
#include "platform/WideString.h"
#include "storage/LocationVolume.h"

namespace mavstorage {

namespace {

// One line per location that is not there to use: missing, or why it cannot be reached.
std::string UnreachedLine(const std::string& path, DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return "missing: " + PrintableText(path);
  std::string why = ResultText(HRESULT_FROM_WIN32(error));
  if (error == ERROR_CANT_RESOLVE_FILENAME) why = "a loop of symbolic links, " + why;
  return "unreachable: " + PrintableText(path) + " (" + why + ")";
}

int RunCheck(const std::vector<std::string>& words) {
  Arguments args(words, {{"--json", false}});
  args.Positional({}, 0);

  std::string step;
  LocationDataList list;
  HRESULT hr = WithLocationManager(step, [&](IMavStorageLocationManager& manager) {
    step = "GetStorageLocationData";
    HRESULT result = manager.GetStorageLocationData(nullptr, nullptr, list.CountOut(), list.ItemsOut());
    if (SUCCEEDED(result)) {
      step = "CheckStorageLocations";
      result = manager.CheckStorageLocations();
    }
    return result;
  });

  // The manager answers yes or no; which paths are missing, or claimed and without their
  // marker, is looked up here, the same way.
  std::vector<std::string> missing;
  std::vector<DWORD> errors;
  std::vector<std::string> notReady;
  std::vector<std::string> timedOut;
  bool onlyMissing = true;
  if (SUCCEEDED(hr)) {
    // Asked as the manager asks, under the volume bound: a folder that does not answer is named.
    const auto claims = std::make_shared<const mav::storage::VolumeClaims>(mav::storage::VolumeClaims::Read());
    for (ULONG i = 0; i < list.size(); ++i) {
      const std::string path = mav::platform::Utf16ToUtf8(list[i].path ? list[i].path : u"");
      if (mav::storage::LocationPresent(claims, list[i].path)) continue;
      const DWORD error = GetLastError();
      if (error == ERROR_NOT_READY) {
        notReady.push_back(path);
      } else if (error == ERROR_TIMEOUT) {
        timedOut.push_back(path);
      } else {
        missing.push_back(path);
        errors.push_back(error);
        onlyMissing = onlyMissing && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
      }
    }
  }

  if (FAILED(hr)) PrintFailure("check", step, hr);
  if (args.Has("--json")) {
    JsonWriter json(std::cout);
    BeginJsonAnswer(json, hr);
    json.Key("missingPaths").BeginArray();
    for (const std::string& path : missing) json.String(path);
    json.EndArray();
    json.Key("notReadyPaths").BeginArray();
    for (const std::string& path : notReady) json.String(path);
    json.EndArray();
    json.Key("timedOutPaths").BeginArray();
    for (const std::string& path : timedOut) json.String(path);
    json.EndArray();
    json.EndObject();
  } else if (SUCCEEDED(hr)) {
    for (size_t i = 0; i < missing.size(); ++i) std::cout << UnreachedLine(missing[i], errors[i]) << '\n';
    for (const std::string& path : notReady)
      std::cout << "not ready: " << PrintableText(path) << " (claimed, and its volume's marker is not there)\n";
    for (const std::string& path : timedOut)
      std::cout << "did not answer: " << PrintableText(path) << " (its file system did not answer within "
                << mav::platform::BlockingCallBound().count() << " ms)\n";
    if (hr == S_OK)
      std::cout << "all " << list.size() << " storage locations are there\n";
    else if (notReady.empty() && timedOut.empty())
      std::cout << missing.size() << " of " << list.size() << " storage locations are "
                << (onlyMissing ? "missing" : "missing or cannot be reached") << '\n';
    else
      std::cout << missing.size() + notReady.size() + timedOut.size() << " of " << list.size()
                << " storage locations are missing, not ready or did not answer\n";
  }
  return ExitCodeFor(hr);
}

}  // namespace

const Command kCheckCommand = {"check", "check [--json]", "check that every storage location is there",
                               R"(Reads the settings through the location manager and asks it whether every storage
location exists (CheckStorageLocations); the paths that do not are listed, as missing or,
when something else stands in the way (a loop of symbolic links), as unreachable with why.
A location whose volume is claimed ('mavstorage volume claim') and whose marker is not there
is not ready: its disk is not mounted, or not the claimed one. A location whose file system
does not answer within the volume bound (2 s; the registry value VolumeTimeout, in
milliseconds) did not answer.

Options:
  --json   print {"missingPaths": [paths], "notReadyPaths": [paths], "timedOutPaths":
           [paths]}, result S_OK all there, S_FALSE some missing, not ready or not answering.

Exit: 0 all there, 1 some missing, not ready or not answering, 3 the settings or the database could not
be read.)",
                               RunCheck};

}  // namespace mavstorage
