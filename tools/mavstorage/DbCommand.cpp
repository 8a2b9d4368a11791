// mavstorage db create|add-file|list: the video-file database and its file records, through
// its administrative interface, so that a site can be made, filled and looked at.
#include <iostream>
#include <map>

#include "Arguments.h"
#include "Command.h"
#include "CommandOpening.h"
#include "DatabaseAdmin.h"
#include "FileTimeTicks.h"
#include "JsonWriter.h"
#include "LocationManager.h"
#include "Results.h"
#include "TextOutput.h"
#include "platform/FileTime.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

// The database keeps times and sizes as signed 64-bit numbers.
constexpr uint64_t kLargestStored = 0x7FFFFFFFFFFFFFFFull;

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
  HRESULT made = S_FALSE;
  if (SUCCEEDED(hr)) {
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
  args.Positional({}, 0);
  const std::string location = args.Required("--location");
  if (location.empty()) throw UsageError("--location must name a folder");
  const LONG stream = static_cast<LONG>(ParseSigned(args.Required("--stream"), INT32_MIN, INT32_MAX, "--stream"));
  const LONG track = static_cast<LONG>(ParseSigned(args.Required("--track"), INT32_MIN, INT32_MAX, "--track"));
  const uint64_t size = ParseUnsigned(args.Required("--size"), kLargestStored, "--size");
  const LONG channel = ParseLong(args, "--channel", "-1");
  if (channel < -1) throw UsageError("--channel must be -1 (any) or a channel number");
  FILETIME now{};
  CoFileTimeNow(&now);
  const uint64_t start =
      args.Has("--start") ? ParseUnsigned(args.Value("--start"), kLargestStored, "--start") : Ticks(now);
  const uint64_t end = args.Has("--end") ? ParseUnsigned(args.Value("--end"), kLargestStored, "--end") : start;
  if (end < start) throw UsageError("--end lies before --start");

  std::string step;
  LONGLONG fileId = 0;
  HRESULT hr = WithDatabaseAdmin(step, [&](IMavDBAdmin& admin) {
    step = "AddFile";
    CComBSTR path(mav::platform::Utf8ToUtf16(location).c_str());
    return path ? admin.AddFile(path, channel, stream, track, FromTicks(start), FromTicks(end), size,
                                args.Has("--protected"), &fileId)
                : E_OUTOFMEMORY;
  });
  if (FAILED(hr)) {
    PrintFailure("db add-file", step, hr);
    return kExitFailure;
  }
  std::cout << "file " << fileId << ": " << FormatBytes(size) << (args.Has("--protected") ? ", protected," : "")
            << " on " << PrintableText(location) << '\n';
  return kExitSuccess;
}

struct ListedFile {
  MvsFileInfo info;
  std::string locationPath;
};

// Every file record with its location's path.
HRESULT ListFiles(IMavDBAdmin* admin, std::vector<ListedFile>& files, std::string& step) {
  step = "ListFiles";
  CComPtr<IMvsFileEnum> cursor;
  HRESULT hr = admin->ListFiles(&cursor);
  if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
  std::map<LONG, std::string> paths;
  for (VARIANT_BOOL more = VARIANT_TRUE; more;) {
    ListedFile file{};
    step = "IMvsFileEnum::Current";
    if (FAILED(hr = cursor->Current(&file.info))) return hr;
    auto known = paths.find(file.info.locationId);
    if (known == paths.end()) {
      step = "GetLocationPath";
      CComBSTR path;
      if (FAILED(hr = admin->GetLocationPath(file.info.locationId, &path))) return hr;
      known = paths.emplace(file.info.locationId, path ? mav::platform::Utf16ToUtf8(path.m_str) : std::string()).first;
    }
    file.locationPath = known->second;
    files.push_back(std::move(file));
    step = "IMvsFileEnum::MoveNext";
    more = VARIANT_FALSE;
    if (FAILED(hr = cursor->MoveNext(&more))) return hr;
  }
  return S_OK;
}

int RunList(const std::vector<std::string>& words) {
  Arguments args(words, {{"--json", false}});
  args.Positional({}, 0);

  std::string step;
  CComBSTR databasePath;
  std::vector<ListedFile> files;
  HRESULT hr = WithDatabaseAdmin(step, [&](IMavDBAdmin& admin) {
    step = "GetDatabasePath";
    HRESULT result = admin.GetDatabasePath(&databasePath);
    if (SUCCEEDED(result)) result = ListFiles(&admin, files, step);
    return result;
  });
  if (FAILED(hr)) PrintFailure("db list", step, hr);

  if (args.Has("--json")) {
    JsonWriter json(std::cout);
    BeginJsonAnswer(json, hr);
    json.Key("databasePath").String(databasePath.m_str);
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
      json.Key("flags").Number(file.info.flags);
      json.Key("size").Number(file.info.size);
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
  } else if (SUCCEEDED(hr)) {
    std::cout << "database: "
              << PrintableText(mav::platform::Utf16ToUtf8(databasePath.m_str ? databasePath.m_str : u""))
              << "\nfiles:    " << files.size() << "\n";
    if (!files.empty()) {
      std::vector<std::vector<std::string>> rows = {
          {"id", "track", "stream", "size", "protected", "start", "end", "location"}};
      for (const ListedFile& file : files)
        rows.push_back({std::to_string(file.info.fileId), std::to_string(file.info.trackId),
                        std::to_string(file.info.streamType), FormatBytes(file.info.size),
                        (file.info.flags & MvsFile_Protected) ? "yes" : "no",
                        FormatFileTime(Ticks(file.info.startTime)), FormatFileTime(Ticks(file.info.endTime)),
                        PrintableText(file.locationPath)});
      std::cout << '\n';
      PrintTable(std::cout, rows, "  ");
    }
  }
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

Prints the new file's id. Exit: 0 added, 3 the database refused it.)",
    RunAddFile};

const Command kDbListCommand = {
    "db list", "db list [--json]", "list the file records of the video-file database",
    R"(Lists every file record by id with its track, stream type, size, protection, times and
location.

Options:
  --json   print {"databasePath", "files": [{"fileId", "trackId", "locationId",
           "locationPath", "startTime", "endTime", "streamType", "flags", "size"}]}; times in
           100-ns ticks since 1601, flags 1 for a protected file.

Exit: 0 listed (also when there are none), 3 the database could not be read.)",
    RunList};

}  // namespace mavstorage
