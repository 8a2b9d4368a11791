// mavstorage stats PATH: the location manager's measurement of one path, as it measures a
// storage location before weighing it.
#include <cstdio>
#include <iostream>

#include "Arguments.h"
#include "Command.h"
#include "CommandOpening.h"
#include "FileTimeTicks.h"
#include "JsonWriter.h"
#include "LocationManager.h"
#include "LocationRecordJson.h"
#include "LocationVolumes.h"
#include "Results.h"
#include "TextOutput.h"
#include "platform/WideString.h"
#include "storage/LocationVolume.h"

namespace mavstorage {

namespace {

// The manager keeps only when a volume could not be read; asked again as the manager asks
// it, the volume tells why. S_FALSE when it reads now, or gives no reason.
HRESULT WhyUnread(const WCHAR* path) {
  // The null arguments leave out the figures, as just success or the error code matters here.
  if (mav::storage::QueryLocationVolume(mav::storage::VolumeClaims::Read(), path, nullptr, nullptr, nullptr))
    return S_FALSE;
  // Read straight after the failed query, before another call can replace the thread's last error.
  // Error 3, for example, becomes 0x80070003.
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? S_FALSE : HRESULT_FROM_WIN32(error);
}

// Prints the manager's figures from record and the command's own from volume. The two are measured
// separately, so available can show a state in words while usable and free show numbers, or the
// reverse.
void WriteText(const std::string& path, const StorageLocationData& record, const LocationVolume& volume, HRESULT why) {
  char weight[32];
  std::snprintf(weight, sizeof weight, "%.3f", record.weight);
  // Zero ticks mean that no failure was recorded: the last failure line then shows "-" and the
  // closing note is left out.
  const uint64_t failed = Ticks(record.lastFailureTime);
  std::cout << "path:          " << PrintableText(path) << '\n'
            << "location id:   " << record.locationId << '\n'
            << "type:          " << LocationTypeText(record.type) << " (" << record.type << ")\n"
            << "usable:        " << FormatBytesExact(record.usableBytes) << '\n'
            << "free:          " << FormatBytesExact(record.freeBytes) << '\n'
            << "available:     "
            << (volume.space.readable ? FormatBytesExact(volume.space.availableBytes) : VolumeState(volume.space))
            << '\n'
            << "weight:        " << weight << '\n'
            << "selections:    " << record.selectionCount << '\n'
            << "last failure:  " << FormatFileTime(failed) << '\n';
  if (volume.mountKnown)
    std::cout << "volume:        " << PrintableText(MountText(volume)) << '\n'
              << "folder:        " << PrintableText(volume.mount.folder) << '\n';
  if (failed != 0)
    std::cout << "\nthe volume could not be read (" << ResultText(why)
              << "): its usable and free space are not known\n";
}

// BeginJsonAnswer leaves its object open, so the record's members and the volume join the result
// at the top level and the one EndObject here closes it.
void WriteJson(HRESULT result, const StorageLocationData& record, const LocationVolume& volume) {
  JsonWriter json(std::cout);
  BeginJsonAnswer(json, result);
  WriteLocationRecordMembers(json, record);
  WriteLocationVolumeMember(json, volume, false);
  json.EndObject();
}

// Parses the arguments, has the manager fill in a record, looks the volume up separately, then
// prints both and picks the exit code. The measurement comes first because its outcome decides
// whether the volume is queried again for a reason.
int RunStats(const std::vector<std::string>& words) {
  Arguments args(words, {{"--type", true}, {"--id", true}, {"--json", false}});
  const std::string path = args.Positional({"PATH"}, 1)[0];
  if (path.empty()) throw UsageError("PATH must name a folder");
  const LONG type = static_cast<LONG>(ParseSigned(args.Value("--type", "3"), 0, 3, "--type"));
  // The upper bound is the largest 32-bit value, so the cast to LONG loses nothing.
  const LONG locationId = static_cast<LONG>(ParseSigned(args.Value("--id", "0"), 0, INT32_MAX, "--id"));

  // The record is the command's own: the manager borrows its path and fills in the figures.
  CComBSTR pathText(mav::platform::Utf8ToUtf16(path).c_str());
  // Zeroing the record matters beyond tidiness: a lastFailureTime that is still zero after the
  // call is what tells a volume that was read from one that was not.
  StorageLocationData record{};
  record.locationId = locationId;
  // Borrowed from pathText, which must therefore outlive each use of the record, the JSON output
  // included.
  record.path = pathText.m_str;
  record.type = type;

  std::string step = "CoInitializeEx";
  HRESULT hr = !pathText ? E_OUTOFMEMORY : WithLocationManager(step, [&](IMavStorageLocationManager& manager) {
    // Set just before the call, so that a failure in it is reported under this name and not under
    // an earlier step.
    step = "GetLocationStatistics";
    return manager.GetLocationStatistics(&record);
  });

  if (FAILED(hr)) PrintFailure("stats", step, hr);
  // One path goes in, so the first entry is its answer. The lookup also runs after a failed
  // measurement, because the JSON form prints the volume either way.
  const LocationVolume volume = LookUpLocationVolumes({pathText.m_str})[0];
  // An unread volume is an answer, so the exit code stays 1, but the result says what failed.
  const bool unread = SUCCEEDED(hr) && Ticks(record.lastFailureTime) != 0;
  // For an unread volume the second query supplies the reason, which may be S_FALSE if the volume
  // has become readable since. The exit code depends on unread and not on why, so it is still
  // kExitNegative then.
  const HRESULT why = unread ? WhyUnread(record.path) : hr;
  // JSON is printed even on failure, carrying the failed result; the text form prints no figures
  // then, as PrintFailure has already reported the step.
  if (args.Has("--json"))
    WriteJson(why, record, volume);
  else if (SUCCEEDED(hr))
    WriteText(path, record, volume, why);
  if (FAILED(hr)) return kExitFailure;
  return unread ? kExitNegative : kExitSuccess;
}

}  // namespace

// Ties the command's name and help to RunStats. The help repeats the option ranges and defaults
// that RunStats parses, 0 to 3 with 3 as the default for --type and 0 to 2147483647 for --id, so a
// change to either belongs in both places.
const Command kStatsCommand = {
    "stats", "stats PATH [--type T] [--id N] [--json]", "measure the space of one location's volume",
    R"(Reads the settings through the location manager (Initialize(0, 0)) and has it measure PATH
as it measures a storage location (GetLocationStatistics) on a record of its own: path PATH
as given (a folder, D:, D:\Video), type T, location id N, every other field 0.

  usable  what the recorder may still fill: the volume's space available to it, plus the
          recorder's own unprotected files on location N, less the reserve
  free    the volume's free space less the reserve

Beside the manager's figures the command shows the volume's own, as it measures it: the
space available to the recorder (df's Avail, before the reserve), the device mounted and
where, and the folder PATH is, a drive's link followed.

PATH is written as the settings write locations. The recorder's files count only with --id
of a location in the database (see "locations"); with 0 they are not looked up.

Options:
  --type T  the record's type: 1 content, 2 index, 3 both (the default), 0 none; it is
            carried through and does not change the measurement
  --id N    the record's location id, 0 (the default) to 2147483647
  --json    print the record: {"locationId", "path", "type", "selectionCount",
            "weight", "usableBytes", "freeBytes", "lastFailureTime", "volume"}, lastFailureTime
            in 100-ns ticks since 1601 (0: the volume was read), volume as in "locations"
            without its number

A volume that cannot be read (a missing drive or folder) is an answer, not a failure: the
call succeeds, usable and free stay 0, the weight becomes 0 and lastFailureTime is the time
of the attempt; the result is why the volume could not be read (0x80070003 for a path
that is not there), and the exit code stays 1.

Exit: 0 measured, 1 the volume could not be read, 3 the settings or the database could not
be read.)",
    RunStats};

}  // namespace mavstorage
