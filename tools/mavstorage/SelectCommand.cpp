// mavstorage select: the storage location the manager chooses for a new file, once or many
// times over to show how its choices spread.
#include <cstdio>
#include <iostream>
#include <map>

#include "Arguments.h"
#include "Command.h"
#include "CommandOpening.h"
#include "JsonWriter.h"
#include "LocationManager.h"
#include "Results.h"
#include "TextOutput.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

// Each choice measures every location again, some tens of microseconds: a million choices
// take well under a minute.
constexpr uint64_t kLargestCount = 1000000;

// What is known of one location, put together from two sources: the choices fill path and taken,
// the manager's list afterwards fills weight and listed. A location may come from either one
// alone.
struct Tally {
  std::u16string path;
  uint64_t taken = 0;
  double weight = 0.0;
  bool listed = false;  // the manager still has the location
};

std::string Utf8(const std::u16string& text) { return mav::platform::Utf16ToUtf8(text); }

// One decimal, so 1 of 3 gives "33.3 %". A whole of 0 gives "0.0 %" instead of a division by zero.
std::string Percent(uint64_t part, uint64_t whole) {
  char text[16];
  const double share = whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
  std::snprintf(text, sizeof text, "%.1f %%", share);
  return text;
}

void WriteSummaryText(LONG stream, LONG track, uint64_t made, const std::map<LONG, Tally>& tallies) {
  std::cout << made << " choices for stream " << stream << ", track " << track << ":\n\n";
  std::vector<std::vector<std::string>> rows = {{"id", "path", "weight", "taken", "share"}};
  // The map is ordered by location id, and so are the rows.
  for (const auto& [id, tally] : tallies) {
    char weight[32];
    // A location that was chosen but is not in the manager's list has no measured weight; a dash
    // keeps it apart from a weight of 0.
    if (tally.listed)
      std::snprintf(weight, sizeof weight, "%.3f", tally.weight);
    else
      std::snprintf(weight, sizeof weight, "-");
    rows.push_back({std::to_string(id), PrintableText(Utf8(tally.path)), weight, std::to_string(tally.taken),
                    Percent(tally.taken, made)});
  }
  PrintTable(std::cout, rows, "  ");
  std::cout << "\n  share: taken of all choices. weight: the location's share of the usable space of all\n"
               "  locations as last measured; choices fall among the locations that take the track in\n"
               "  proportion to their weights.\n";
}

// Also called after a failure: result then carries the error, and count and choices hold what was
// done before it. The weights are left to the text form.
void WriteSummaryJson(HRESULT result, uint64_t made, const std::map<LONG, Tally>& tallies) {
  JsonWriter json(std::cout);
  BeginJsonAnswer(json, result);
  json.Key("count").Number(made);
  json.Key("choices").BeginArray();
  for (const auto& [id, tally] : tallies) {
    json.BeginObject();
    json.Key("locationId").Number(id);
    json.Key("path").String(Utf8(tally.path));
    json.Key("taken").Number(tally.taken);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

// Checks the arguments, makes the choices on a single manager and prints either one location or a
// summary. The lambdas fill the locals step, tallies, made, lastId and lastPath by reference, so
// these still hold the partial outcome when the run fails.
int RunSelect(const std::vector<std::string>& words) {
  Arguments args(words, {{"--stream", true}, {"--track", true}, {"--count", true}, {"--json", false}});
  args.Positional({}, 0);
  // The limits are those of a 32-bit number, so the cast to LONG loses nothing.
  const LONG stream = static_cast<LONG>(ParseSigned(args.Required("--stream"), INT32_MIN, INT32_MAX, "--stream"));
  const LONG track = static_cast<LONG>(ParseSigned(args.Required("--track"), INT32_MIN, INT32_MAX, "--track"));
  const uint64_t count = ParseUnsigned(args.Value("--count", "1"), kLargestCount, "--count");
  // With 0 no choice would be made, yet the single answer at the end would print location 0 with
  // an empty path.
  if (count == 0) throw UsageError("--count must be at least 1");
  const bool json = args.Has("--json");

  std::string step;
  std::map<LONG, Tally> tallies;
  uint64_t made = 0;
  LONG lastId = 0;
  std::u16string lastPath;
  // Initialize is called here rather than by the opening: what a manager that failed to
  // initialise did read is listed all the same.
  const auto create = [](CComPtr<IMavStorageLocationManager>& manager, std::string& at) {
    at = "creating the location manager";
    return CreateLocationManager(&manager);
  };
  HRESULT hr = RunOnObject<IMavStorageLocationManager>(step, create, [&](IMavStorageLocationManager& manager) {
    step = "Initialize";
    HRESULT result = manager.Initialize(0, 0);
    // Not entered when Initialize failed; step then still says "Initialize" for the message.
    while (SUCCEEDED(result) && made < count) {
      // made counts the finished choices, so the one under way is made + 1: a failure after three
      // of ten reads "choice 4 of 10".
      step = count == 1
                 ? "SelectStorageLocation"
                 : "SelectStorageLocation (choice " + std::to_string(made + 1) + " of " + std::to_string(count) + ")";
      // Declared inside the loop, so each string is released before the next call and the call
      // gets an empty one to fill.
      CComBSTR path;
      LONG locationId = 0;
      result = manager.SelectStorageLocation(stream, track, 0, &locationId, &path);
      if (FAILED(result)) break;
      // Counted after the failure check, so made equals the sum of all taken counts.
      ++made;
      lastId = locationId;
      // A null path becomes an empty one.
      lastPath = path ? static_cast<const char16_t*>(path) : u"";
      Tally& tally = tallies[locationId];
      tally.path = lastPath;
      ++tally.taken;
    }
    // The weights the choices followed, and the locations never taken.
    if (count > 1) {
      LocationDataList list;
      const HRESULT listed = manager.GetStorageLocationData(nullptr, nullptr, list.CountOut(), list.ItemsOut());
      // An earlier failure wins: a failed listing becomes the result, and changes step, only when
      // the choices went well.
      if (FAILED(listed) && SUCCEEDED(result)) {
        step = "GetStorageLocationData";
        result = listed;
      }
      for (ULONG i = 0; i < list.size(); ++i) {
        // Indexing adds the location when no choice fell on it, so it appears in the summary with
        // taken 0.
        Tally& tally = tallies[list[i].locationId];
        // The path a choice returned is kept; the list fills in the missing ones.
        if (tally.path.empty() && list[i].path) tally.path = list[i].path;
        tally.weight = list[i].weight;
        tally.listed = true;
      }
    }
    return result;
  });

  // Goes to standard error, so the JSON on standard output stays whole.
  if (FAILED(hr)) PrintFailure("select", step, hr);
  // With --json an answer is written on failure too; the text forms appear only on success.
  if (count > 1) {
    if (json)
      WriteSummaryJson(hr, made, tallies);
    else if (SUCCEEDED(hr))
      WriteSummaryText(stream, track, made, tallies);
  } else if (json) {
    // If the choice failed, lastId is still 0 and lastPath empty, and "result" tells that they are
    // no location.
    JsonWriter writer(std::cout);
    BeginJsonAnswer(writer, hr);
    writer.Key("locationId").Number(lastId);
    writer.Key("path").String(Utf8(lastPath));
    writer.EndObject();
  } else if (SUCCEEDED(hr)) {
    std::cout << "location " << lastId << ": " << PrintableText(Utf8(lastPath)) << '\n';
  }
  // S_FALSE would exit as success here, unlike in ExitCodeFor.
  return FAILED(hr) ? kExitFailure : kExitSuccess;
}

}  // namespace

// The help text repeats the limit of kLargestCount and the JSON member names, so a change to
// either has to be made here as well.
const Command kSelectCommand = {
    "select", "select --stream N --track N [--count K] [--json]",
    "choose the storage location for a new file, once or K times",
    R"(Reads the settings through the location manager (Initialize(0, 0)) and asks it K times for
the location of a new file of stream type N and track type N (SelectStorageLocation), as
the recorder does when it opens a file. Track types 1 and 2 are index tracks and go to index
locations, every other track to content locations; among those the choice is drawn at random
by weight, the share of the usable space each location offers. A volume that does not answer
is passed over.

With K = 1 the choice is printed: "location 2: D:\Content". With more, the choices are
counted on one manager and summed up per location: how often it was taken, its share of the
choices, and its weight after the last choice.

Options:
  --stream N  the stream type, a 32-bit number
  --track N   the track type, a 32-bit number: 1 and 2 index, 0 and the rest content
              (stream 2 with track 2 is the event index, which must also fit its share
              of the index space, "EventAllocation" percent of it)
  --count K   how many choices, 1 (the default) to 1000000
  --json      K = 1: {"locationId", "path"}; K > 1: {"count", "choices": [{"locationId",
              "path", "taken"}]} with every location the manager has, in id order, also
              those never taken (taken 0). On a failure count is the choices made before it.

Exit: 0 chosen, 3 a failure: 0x80070027 HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL) when no
location can take the file (none of its kind answers, or the event index is over its share),
0x8000ffff E_UNEXPECTED when the settings name no location at all.)",
    RunSelect};

}  // namespace mavstorage
