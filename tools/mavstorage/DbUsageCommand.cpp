// mavstorage db usage: how much each location holds and how many days of recordings, per
// channel, from the database's own summary of its files.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "Arguments.h"
#include "ChannelText.h"
#include "Command.h"
#include "CommandOpening.h"
#include "FileTimeTicks.h"
#include "IsoTime.h"
#include "JsonWriter.h"
#include "Results.h"
#include "TextOutput.h"
#include "WaitingRecords.h"
#include "platform/TaskMemory.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

// The files of a location, or of one of its channels.
struct Holding {
  // Zero files marks an empty holding: Add tests this count, because times of 0 there mean that
  // none is known yet.
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t protectedBytes = 0;
  // Both times are ticks of 100 ns since 1601: the earliest start and the latest end among the
  // files counted.
  uint64_t oldest = 0;
  uint64_t newest = 0;

  // Sums the counts and widens the span. Adding 2 files from 100 to 300 to 3 files from 50 to 200
  // gives 5 files from 50 to 300. An empty holding takes the other's times as they are, since a
  // minimum with its 0 would stay 0.
  void Add(const Holding& other) {
    oldest = files ? std::min(oldest, other.oldest) : other.oldest;
    newest = files ? std::max(newest, other.newest) : other.newest;
    // The count grows only after the times are settled, because both lines above must still see
    // the old one.
    files += other.files;
    bytes += other.bytes;
    protectedBytes += other.protectedBytes;
  }
  // Only the two ends go in, so days without recordings between them count as well.
  double Days() const { return DaysBetween(oldest, newest); }
};

// ReadUsage adds each row both to total and to channels, so total is the sum of the channels
// listed here.
struct LocationHolding {
  LONG locationId = 0;
  std::string path;
  Holding total;
  std::vector<std::pair<LONG, Holding>> channels;  // by channel
};

// The summary's rows gathered by location, in the order of their ids.
HRESULT ReadUsage(IMavDBAdmin& admin, std::vector<LocationHolding>& locations, std::string& step) {
  // The step is named before the call it stands for, so that after a failure RunUsage can print
  // which call it was.
  step = "GetUsageSummary";
  ULONG count = 0;
  MavDBUsageRow* rows = nullptr;
  HRESULT hr = admin.GetUsageSummary(&count, &rows);
  // Frees the rows on every way out, also when a location's path cannot be read halfway through.
  // CoTaskMemFree accepts null, so a call that gave no rows needs no case of its own.
  struct Release {
    MavDBUsageRow* rows;
    ~Release() { CoTaskMemFree(rows); }
  } release{rows};
  // A success code other than S_OK, such as S_FALSE, ends here as S_OK with no locations, and the
  // rows are not looked at.
  if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
  for (ULONG i = 0; i < count; ++i) {
    const MavDBUsageRow& row = rows[i];
    // Only the last location is compared, so the rows of one location must come one after another.
    // Ids 1, 1, 2 make two locations; 1, 2, 1 would make three, with location 1 in the list twice.
    if (locations.empty() || locations.back().locationId != row.locationId) {
      LocationHolding location;
      location.locationId = row.locationId;
      step = "GetLocationPath";
      CComBSTR path;
      // The unfinished location is not added, but those gathered before it stay in the caller's
      // list, and the JSON answer shows them beside the failure.
      if (FAILED(hr = admin.GetLocationPath(row.locationId, &path))) return hr;
      location.path = path ? mav::platform::Utf16ToUtf8(path.m_str) : std::string();
      locations.push_back(std::move(location));
    }
    // The values fill Holding in the order of its fields. All five are uint64_t, so fields that
    // change places there would be filled wrongly here without a compile error.
    const Holding channel{row.files, row.bytes, row.protectedBytes, Ticks(row.oldestStart), Ticks(row.newestEnd)};
    locations.back().total.Add(channel);
    locations.back().channels.emplace_back(row.channel, channel);
  }
  return S_OK;
}

// Writes into an object the caller has opened and will close. A location and a channel both go
// through here, which keeps their keys the same.
void WriteHolding(JsonWriter& json, const Holding& holding) {
  json.Key("files").Number(holding.files);
  json.Key("bytes").Number(holding.bytes);
  json.Key("protectedBytes").Number(holding.protectedBytes);
  json.Key("oldestTime").Number(holding.oldest);
  json.Key("newestTime").Number(holding.newest);
  json.Key("oldestTimeUtc").String(FormatIsoTime(holding.oldest));
  json.Key("newestTimeUtc").String(FormatIsoTime(holding.newest));
  json.Key("days").Number(holding.Days());
}

// One decimal for the table: 12.34 days shows as 12.3. The JSON answer gets the number unrounded.
std::string DaysText(double days) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", days);
  return text;
}

// The cells must keep the order of the heading row in RunUsage.
std::vector<std::string> HoldingRow(const std::string& location, const std::string& channel, const Holding& holding) {
  return {location,
          channel,
          std::to_string(holding.files),
          FormatBytes(holding.bytes),
          FormatBytes(holding.protectedBytes),
          FormatIsoTime(holding.oldest),
          FormatIsoTime(holding.newest),
          DaysText(holding.Days())};
}

int RunUsage(const std::vector<std::string>& words) {
  Arguments args(words, {{"--json", false}});
  args.Positional({}, 0);

  std::string step;
  CComBSTR databasePath;
  uint64_t waiting = 0;
  std::vector<LocationHolding> locations;
  // The calls form a chain: the first failure skips the rest, and its code comes back while step
  // still names the call that failed.
  HRESULT hr = WithDatabaseAdmin(step, [&](IMavDBAdmin& admin) {
    step = "GetDatabasePath";
    HRESULT result = admin.GetDatabasePath(&databasePath);
    // Read first: the queue answers when the server does not.
    if (SUCCEEDED(result)) result = ReadWaitingFiles(admin, waiting, step);
    if (SUCCEEDED(result)) result = ReadUsage(admin, locations, step);
    return result;
  });
  if (FAILED(hr)) {
    PrintFailure("db usage", step, hr);
    // The count is still 0 here when the failure came before the queue was read.
    PrintWaitingAfterFailure("db usage", waiting);
  }
  // Adds the locations' totals only; they hold their channels already, and adding those too would
  // count each file twice.
  Holding all;
  for (const LocationHolding& location : locations) all.Add(location.total);

  // The JSON answer is written after a failure as well, with the code and whatever was read until
  // then; the text form appears only on success.
  if (args.Has("--json")) {
    JsonWriter json(std::cout);
    BeginJsonAnswer(json, hr);
    json.Key("databasePath").String(databasePath.m_str);
    json.Key("files").Number(all.files);
    json.Key("bytes").Number(all.bytes);
    json.Key("protectedBytes").Number(all.protectedBytes);
    json.Key("waitingFiles").Number(waiting);
    json.Key("locations").BeginArray();
    for (const LocationHolding& location : locations) {
      json.BeginObject();
      json.Key("locationId").Number(location.locationId);
      json.Key("locationPath").String(location.path);
      WriteHolding(json, location.total);
      json.Key("channels").BeginArray();
      for (const auto& [channel, holding] : location.channels) {
        json.BeginObject();
        json.Key("channel").Number(channel);
        WriteHolding(json, holding);
        json.EndObject();
      }
      json.EndArray();
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
  } else if (SUCCEEDED(hr)) {
    std::cout << "database:  "
              << PrintableText(mav::platform::Utf16ToUtf8(databasePath.m_str ? databasePath.m_str : u""))
              << "\nfiles:     " << all.files << ", " << FormatBytes(all.bytes) << " ("
              << FormatBytes(all.protectedBytes) << " protected)\n";
    if (waiting) std::cout << "waiting:   " << WaitingText(waiting) << '\n';
    std::cout << "locations: " << locations.size() << "\n";
    if (!locations.empty()) {
      std::vector<std::vector<std::string>> rows = {
          {"location", "channel", "files", "size", "protected", "oldest", "newest", "days"}};
      for (const LocationHolding& location : locations) {
        const std::string path = PrintableText(location.path);
        // A location with channels 1 and 2 gives three rows: "all" first, then one for each
        // channel.
        rows.push_back(HoldingRow(path, "all", location.total));
        for (const auto& [channel, holding] : location.channels)
          rows.push_back(HoldingRow(path, ChannelText(channel), holding));
      }
      std::cout << '\n';
      PrintTable(std::cout, rows, "  ");
    }
  }
  return FAILED(hr) ? kExitFailure : kExitSuccess;
}

}  // namespace

// FIGURES in the help stands for the keys WriteHolding writes, so a key added or renamed there
// must be changed here too.
const Command kDbUsageCommand = {"db usage", "db usage [--json]",
                                 "show what each location of the video-file database holds",
                                 R"(Shows, for every location that holds file records and for each of its channels, the
files, their bytes and the protected ones among them, the oldest recording's start and the
newest one's end (UTC) and the days between them: how far back the recordings there reach.
The figures come from one summary the database makes at one moment. A location's row
("all") adds up its channels; "any" is the track of any channel (-1). Locations without
files are not shown. On a database server, a line "waiting:" tells how many records of
this recorder wait in the local queue, not yet on the server and not in the figures (shown
when any do). When the server does not answer, the command fails and still tells on
standard error how many wait.

Options:
  --json   print {"databasePath", "files", "bytes", "protectedBytes", "waitingFiles",
           "locations": [{"locationId", "locationPath", FIGURES, "channels": [{"channel",
           FIGURES}]}]},
           FIGURES being "files", "bytes", "protectedBytes", "oldestTime", "newestTime" (in
           100-ns ticks since 1601), "oldestTimeUtc", "newestTimeUtc" (ISO-8601 UTC text to
           the second) and "days" (a number with fractions).

Exit: 0 shown (also when there are no files), 3 the database could not be read.)",
                                 RunUsage};

}  // namespace mavstorage
