// mavstorage db create|add-file|list: the video-file database and its file records, through
// its administrative interface, so that a site can be made, filled and looked at.
#include <iostream>
#include <map>
#include <optional>

#include "Arguments.h"
#include "ChannelText.h"
#include "Command.h"
#include "CommandOpening.h"
#include "DatabaseAdmin.h"
#include "FileTimeTicks.h"
#include "IsoTime.h"
#include "JsonWriter.h"
#include "LocationManager.h"
#include "Results.h"
#include "TextOutput.h"
#include "WaitingRecords.h"
#include "platform/FileTime.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

// The database keeps times and sizes as signed 64-bit numbers.
constexpr uint64_t kLargestStored = 0x7FFFFFFFFFFFFFFFull;

// The range check comes before the cast, so narrowing loses nothing: 2147483648 is refused, not
// wrapped. The fallback is parsed like typed text, and the option's name doubles as the name in
// the error message.
LONG ParseLong(const Arguments& args, const char* option, const std::string& fallback) {
  return static_cast<LONG>(ParseSigned(args.Value(option, fallback), INT32_MIN, INT32_MAX, option));
}

int RunCreate(const std::vector<std::string>& words) {
  Arguments args(words, {});
  args.Positional({}, 0);
  ComApartment apartment;
  HRESULT hr = apartment.Result();
  std::string step = "CoInitializeEx";
  CComBSTR databasePath;
  // Kept apart from hr, which GetDatabasePath overwrites below; S_OK from CreateDatabase prints
  // "made", any other success "kept".
  HRESULT made = S_FALSE;
  if (SUCCEEDED(hr)) {
    // admin lives in this inner block so that it is released before apartment, declared further
    // out, is left at the end of the function.
    CComPtr<IMavDBAdmin> admin;
    step = "opening the database component";
    hr = OpenDatabaseAdmin(admin);
    if (SUCCEEDED(hr)) {
      step = "CreateDatabase";
      hr = made = admin->CreateDatabase();
    }
    if (SUCCEEDED(hr)) {
      step = "GetDatabasePath";
      hr = admin->GetDatabasePath(&databasePath);
    }
  }
  if (FAILED(hr)) {
    PrintFailure("db create", step, hr);
    return kExitFailure;
  }
  std::cout << (made == S_OK ? "made" : "kept") << ": "
            << PrintableText(mav::platform::Utf16ToUtf8(databasePath.m_str ? databasePath.m_str : u"")) << '\n';
  return kExitSuccess;
}

int RunAddFile(const std::vector<std::string>& words) {
  Arguments args(words, {{"--location", true},
                         {"--stream", true},
                         {"--track", true},
                         {"--size", true},
                         {"--protected", false},
                         {"--channel", true},
                         {"--start", true},
                         {"--end", true}});
  // All options are parsed and checked before the component is opened, so a usage error is thrown
  // before anything is added.
  args.Positional({}, 0);
  const std::string location = args.Required("--location");
  if (location.empty()) throw UsageError("--location must name a folder");
  const LONG stream = static_cast<LONG>(ParseSigned(args.Required("--stream"), INT32_MIN, INT32_MAX, "--stream"));
  const LONG track = static_cast<LONG>(ParseSigned(args.Required("--track"), INT32_MIN, INT32_MAX, "--track"));
  // The size is unsigned here but bounded by the largest signed 64-bit value, because a larger one
  // could not be stored.
  const uint64_t size = ParseUnsigned(args.Required("--size"), kLargestStored, "--size");
  const LONG channel = ParseLong(args, "--channel", "-1");
  if (channel < -1) throw UsageError("--channel must be -1 (any) or a channel number");
  FILETIME now{};
  CoFileTimeNow(&now);
  const uint64_t start =
      args.Has("--start") ? ParseUnsigned(args.Value("--start"), kLargestStored, "--start") : Ticks(now);
  // Without --end the recording has no length: --start 500 alone gives an end of 500, while
  // --start 500 --end 400 is refused. With --end alone the start is the current time, so an end in
  // the past is refused too.
  const uint64_t end = args.Has("--end") ? ParseUnsigned(args.Value("--end"), kLargestStored, "--end") : start;
  if (end < start) throw UsageError("--end lies before --start");

  std::string step;
  LONGLONG fileId = 0;
  HRESULT hr = WithDatabaseAdmin(step, [&](IMavDBAdmin& admin) {
    step = "AddFile";
    // The location is never empty here, so a null string can only mean that its allocation failed;
    // it is reported as such before AddFile is called.
    CComBSTR path(mav::platform::Utf8ToUtf16(location).c_str());
    return path ? admin.AddFile(path, channel, stream, track, FromTicks(start), FromTicks(end), size,
                                args.Has("--protected"), &fileId)
                : E_OUTOFMEMORY;
  });
  // S_FALSE passes this test, since only negative results count as failures. It marks a queued
  // record, for which no file id is printed.
  if (FAILED(hr)) {
    PrintFailure("db add-file", step, hr);
    return kExitFailure;
  }
  const std::string what =
      FormatBytes(size) + (args.Has("--protected") ? ", protected," : "") + " on " + PrintableText(location);
  // Kept, only not on the server yet: a success, told apart by its line.
  if (hr == S_FALSE)
    std::cout << "queued: " << what
              << ": the database server did not answer; the record waits in the local queue and is sent when it "
                 "does\n";
  else
    std::cout << "file " << fileId << ": " << what << '\n';
  return kExitSuccess;
}

struct ListedFile {
  // info comes from the cursor as it is; the channel and the path are not taken from it but looked
  // up by its trackId and locationId.
  MvsFileInfo info;
  LONG channel;
  std::string locationPath;
};

// Which files db list shows: all of them unless an option narrows them.
struct ListFilter {
  // These two are optional because no plain value could stand for "not given": -1 is itself a
  // channel to filter by. The times need no such mark, as their defaults span the whole range the
  // database can hold and so exclude nothing.
  std::optional<std::string> location;
  std::optional<LONG> channel;
  uint64_t from = 0;
  uint64_t to = kLargestStored;
};

ListFilter ParseListFilter(const Arguments& args) {
  ListFilter filter;
  if (args.Has("--location")) {
    filter.location = args.Value("--location");
    if (filter.location->empty()) throw UsageError("--location must name a folder");
  }
  if (args.Has("--channel")) {
    // The empty fallback is never parsed, because Has has already found the option.
    filter.channel = ParseLong(args, "--channel", "");
    if (*filter.channel < -1) throw UsageError("--channel must be -1 (any) or a channel number");
  }
  // Leaves value at its default when the option is absent, so a lone --from is open towards the
  // end and a lone --to towards the beginning.
  auto time = [&](const char* option, uint64_t& value) {
    if (!args.Has(option)) return;
    std::optional<uint64_t> ticks = ParseIsoTime(args.Value(option));
    if (!ticks) throw UsageError(std::string(option) + " must be an ISO-8601 time such as 2026-12-24T10:00:00Z");
    value = *ticks;
  };
  time("--from", filter.from);
  time("--to", filter.to);
  // Equal times are accepted and choose the recordings that cover that one moment.
  if (filter.to < filter.from) throw UsageError("--to lies before --from");
  return filter;
}

// The location's id as the database matches paths; 0 when it knows no such location.
HRESULT FindLocationId(IMavDBAdmin& admin, const std::string& path, LONG& id, std::string& step) {
  // Set before anything can fail, so the caller never reads an old id.
  id = 0;
  step = "QueryInterface(IMavDBClient)";
  CComPtr<IMavDBClient> client;
  // The temporary smart pointer is there for its typed QueryInterface; it holds its own reference
  // to admin and gives it back at the end of the statement.
  HRESULT hr = CComPtr<IMavDBAdmin>(&admin).QueryInterface(&client);
  CComPtr<IMvsFilesG2> files;
  if (SUCCEEDED(hr)) {
    step = "GetMvsFilesG2";
    hr = client->GetMvsFilesG2(&files);
  }
  CComBSTR text(mav::platform::Utf8ToUtf16(path).c_str());
  if (SUCCEEDED(hr) && !text) hr = E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) {
    step = "GetLocationId";
    hr = files->GetLocationId(text, &id, false);
  }
  // Any success code is folded into S_OK, so the caller has to look at id, not at the result, to
  // learn that the location is unknown.
  return FAILED(hr) ? hr : S_OK;
}

bool Shown(const ListFilter& filter, LONG locationId, const ListedFile& file) {
  // The times are tested for overlap, not containment, with both ends included: a recording from
  // 10:00 to 10:30 is shown for --from 10:15 --to 10:20, because it ends after 10:15 and starts
  // before 10:20. locationId matters only when a location filter is set.
  return (!filter.location || file.info.locationId == locationId) &&
         (!filter.channel || file.channel == *filter.channel) && Ticks(file.info.endTime) >= filter.from &&
         Ticks(file.info.startTime) <= filter.to;
}

// The file records the filter lets through, with their channels and locations' paths.
HRESULT ListFiles(IMavDBAdmin& admin, const ListFilter& filter, std::vector<ListedFile>& files, std::string& step) {
  LONG locationId = 0;
  HRESULT hr = S_OK;
  // The path is turned into an id once, and the records are then compared by id. An unknown
  // location ends here as a success with an empty list, before any record is read.
  if (filter.location) {
    if (FAILED(hr = FindLocationId(admin, *filter.location, locationId, step))) return hr;
    if (!locationId) return S_OK;
  }
  step = "ListFiles";
  CComPtr<IMvsFileEnum> cursor;
  hr = admin.ListFiles(&cursor);
  // A success other than S_OK is taken as having no records: the function returns with an empty
  // list and does not touch the cursor.
  if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
  // Both maps are caches for this one listing, so each track's channel and each location's path is
  // asked for once, however many files share them.
  std::map<LONG, std::string> paths;
  std::map<LONG, LONG> channels;
  // The cursor already stands on the first record when ListFiles answers S_OK, so the body reads
  // Current before the first MoveNext.
  for (VARIANT_BOOL more = VARIANT_TRUE; more;) {
    ListedFile file{};
    step = "IMvsFileEnum::Current";
    if (FAILED(hr = cursor->Current(&file.info))) return hr;
    // The channel is needed before the filter can decide, so it is looked up for every record; the
    // path, wanted only for output, waits until the record has passed.
    auto channel = channels.find(file.info.trackId);
    if (channel == channels.end()) {
      step = "GetTrackChannel";
      LONG number = -1;
      if (FAILED(hr = admin.GetTrackChannel(file.info.trackId, &number))) return hr;
      channel = channels.emplace(file.info.trackId, number).first;
    }
    file.channel = channel->second;
    if (Shown(filter, locationId, file)) {
      auto known = paths.find(file.info.locationId);
      if (known == paths.end()) {
        step = "GetLocationPath";
        CComBSTR path;
        // A failure in mid-list returns at once and leaves the records gathered so far in files.
        if (FAILED(hr = admin.GetLocationPath(file.info.locationId, &path))) return hr;
        known =
            paths.emplace(file.info.locationId, path ? mav::platform::Utf16ToUtf8(path.m_str) : std::string()).first;
      }
      file.locationPath = known->second;
      files.push_back(std::move(file));
    }
    step = "IMvsFileEnum::MoveNext";
    // Reset before the call, so that a MoveNext that succeeds without setting it ends the loop
    // instead of repeating it.
    more = VARIANT_FALSE;
    if (FAILED(hr = cursor->MoveNext(&more))) return hr;
  }
  return S_OK;
}

int RunList(const std::vector<std::string>& words) {
  Arguments args(words,
                 {{"--json", false}, {"--location", true}, {"--channel", true}, {"--from", true}, {"--to", true}});
  args.Positional({}, 0);
  // Parsed before the database is opened, so a bad time or channel is reported as a usage error
  // even when the database cannot be reached.
  const ListFilter filter = ParseListFilter(args);

  std::string step;
  CComBSTR databasePath;
  // Declared outside the lambda so that the count outlives a failure: if ListFiles fails after the
  // queue was read, PrintWaitingAfterFailure still has the number. It stays 0 if the failure came
  // earlier.
  uint64_t waiting = 0;
  std::vector<ListedFile> files;
  HRESULT hr = WithDatabaseAdmin(step, [&](IMavDBAdmin& admin) {
    step = "GetDatabasePath";
    HRESULT result = admin.GetDatabasePath(&databasePath);
    // Read first: the queue answers when the server does not.
    if (SUCCEEDED(result)) result = ReadWaitingFiles(admin, waiting, step);
    if (SUCCEEDED(result)) result = ListFiles(admin, filter, files, step);
    return result;
  });
  if (FAILED(hr)) {
    PrintFailure("db list", step, hr);
    PrintWaitingAfterFailure("db list", waiting);
  }

  if (args.Has("--json")) {
    JsonWriter json(std::cout);
    // The object is printed after a failure too, with hr and whatever was gathered before it; the
    // text output is printed only on success.
    BeginJsonAnswer(json, hr);
    json.Key("databasePath").String(databasePath.m_str);
    json.Key("waitingFiles").Number(waiting);
    json.Key("files").BeginArray();
    for (const ListedFile& file : files) {
      json.BeginObject();
      json.Key("fileId").Number(static_cast<int64_t>(file.info.fileId));
      json.Key("trackId").Number(file.info.trackId);
      json.Key("locationId").Number(file.info.locationId);
      json.Key("locationPath").String(file.locationPath);
      json.Key("startTime").Number(Ticks(file.info.startTime));
      json.Key("endTime").Number(Ticks(file.info.endTime));
      json.Key("streamType").Number(file.info.streamType);
      // The flags go out as the raw number, while the table below tests just the MvsFile_Protected
      // bit and prints yes or no.
      json.Key("flags").Number(file.info.flags);
      json.Key("size").Number(file.info.size);
      json.Key("channel").Number(file.channel);
      json.Key("startTimeUtc").String(FormatIsoTime(Ticks(file.info.startTime)));
      json.Key("endTimeUtc").String(FormatIsoTime(Ticks(file.info.endTime)));
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
  } else if (SUCCEEDED(hr)) {
    std::cout << "database: "
              << PrintableText(mav::platform::Utf16ToUtf8(databasePath.m_str ? databasePath.m_str : u""))
              << "\nfiles:    " << files.size() << "\n";
    // The count covers the whole queue: the filter is not applied to it, and it is not part of the
    // "files" number above.
    if (waiting) std::cout << "waiting:  " << WaitingText(waiting) << '\n';
    if (!files.empty()) {
      // The nine headings and the nine cells pushed for each file must stay in the same order, as
      // nothing but position ties them together. With no files the table is left out, headings
      // included.
      std::vector<std::vector<std::string>> rows = {
          {"id", "channel", "track", "stream", "size", "protected", "start", "end", "location"}};
      for (const ListedFile& file : files)
        rows.push_back({std::to_string(file.info.fileId), ChannelText(file.channel), std::to_string(file.info.trackId),
                        std::to_string(file.info.streamType), FormatBytes(file.info.size),
                        (file.info.flags & MvsFile_Protected) ? "yes" : "no", FormatIsoTime(Ticks(file.info.startTime)),
                        FormatIsoTime(Ticks(file.info.endTime)), PrintableText(file.locationPath)});
      std::cout << '\n';
      PrintTable(std::cout, rows, "  ");
    }
  }
  // Having no matching files is still a success, so a script has to read the count or the array to
  // tell an empty list.
  return FAILED(hr) ? kExitFailure : kExitSuccess;
}

}  // namespace

const Command kDbCreateCommand = {
    "db create", "db create [--json]", "make or upgrade the video-file database",
    R"(Makes the video-file database the registry names, or upgrades one of an earlier format;
one already there is kept with its records. On a database server ("DatabaseServer" under
HKLM\SOFTWARE\Corvex\MVSSuite\7.4) it lays out the schema the recorders share; else it makes
the SQLite file ("DatabasePath", else MavVideo.db in the configuration folder).

Prints "made" or "kept" and the database's name (a server by its host and database only).
Exit: 0 made or kept, 3 the database could not be made.)",
    RunCreate};

const Command kDbAddFileCommand = {
    "db add-file",
    "db add-file --location PATH --stream N --track N --size BYTES [--protected] [--channel N]\n"
    "                  [--start TICKS] [--end TICKS] [--json]",
    "add a file record to the video-file database",
    R"(Adds one recording file to the database that the registry names ("DatabaseServer" or
"DatabasePath" under HKLM\SOFTWARE\Corvex\MVSSuite\7.4, else MavVideo.db in the configuration
folder). Its location and track are made when new. The location must be written as the
settings write it (D:, D:\Video, /srv/rec1): the database keys locations by their text.

Options:
  --location PATH   the storage location the file lies on
  --stream N        the stream type (2: event)
  --track N         the track type (2: event index)
  --size BYTES      the file's size in bytes
  --protected       the recorder may not overwrite the file
  --channel N       the channel; -1 (the default) is the track of any channel
  --start TICKS     when the recording starts, as a FILETIME in 100-ns ticks since 1601
                    (db list --json shows them); the default is now
  --end TICKS       when it ends; the default is the start

Prints the new file's id ("file 7: ..."). A database server that does not answer takes
nothing: the record then waits in the local queue and is sent with the next addition the
server takes, or by 'mavstorage db send'; the line starts "queued:" in place of the id.

Exit: 0 added or queued, 3 the database refused it.)",
    RunAddFile};

const Command kDbListCommand = {
    "db list", "db list [--location PATH] [--channel N] [--from TIME] [--to TIME] [--json]",
    "list the file records of the video-file database",
    R"(Lists the file records by id with their channel, track, stream type, size, protection,
times (UTC) and location: every one, or those the options choose. On a database server,
a line "waiting:" tells how many records of this recorder wait in the local queue, not yet
on the server (not listed, whatever the options; shown when any do). When the server does
not answer, the command fails and still tells on standard error how many wait.

Options:
  --location PATH   only the files on this location, its path matched as the database
                    matches paths (D:\Video is d:\video); an unknown location has none
  --channel N       only the files of this channel's tracks (-1: the tracks of any channel)
  --from TIME       only the files whose recording ends at or after TIME, an ISO-8601 time
                    such as 2026-12-24T10:00:00Z (an offset such as +01:00 in place of Z; a
                    date alone is its midnight UTC)
  --to TIME         only the files whose recording starts at or before TIME
  --json            print {"databasePath", "waitingFiles", "files": [{"fileId", "trackId",
                    "locationId", "locationPath", "startTime", "endTime", "streamType",
                    "flags", "size", "channel", "startTimeUtc", "endTimeUtc"}]}; times in
                    100-ns ticks since 1601 and, in the Utc fields, as ISO-8601 UTC text to
                    the second; flags 1 for a protected file; waitingFiles 0 on a file.

Exit: 0 listed (also when there are none), 3 the database could not be read.)",
    RunList};

}  // namespace mavstorage
