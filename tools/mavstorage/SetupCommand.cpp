// mavstorage setup: makes the machine state root of a real site, or checks and repairs it.
// Every step first looks at what is there, so that running it again (as a package's
// postinst does after each upgrade) changes only what is missing or stale.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>

#include "Arguments.h"
#include "Command.h"
#include "ComponentLibraries.h"
#include "DatabaseAdmin.h"
#include "DriveLinks.h"
#include "LocationManager.h"
#include "Results.h"
#include "ServerRegistrations.h"
#include "SettingsDrives.h"
#include "SetupReport.h"
#include "SiteFiles.h"
#include "TextOutput.h"
#include "platform/Paths.h"
#include "platform/RegKey.h"
#include "platform/VolumeIdentity.h"
#include "platform/WideString.h"
#include "settings/MavSettingsInterfaces.h"
#include "storage/VolumeClaims.h"
#include "storage/VolumeQuestion.h"

namespace mavstorage {

namespace {

namespace fs = std::filesystem;
using mav::platform::Utf16ToUtf8;
using mav::platform::Utf8ToUtf16;

constexpr WCHAR kProductKey[] = u"SOFTWARE\\Corvex\\MVSSuite\\7.4";
constexpr WCHAR kLogKey[] = u"SOFTWARE\\Corvex\\Gatehold";
constexpr char kSettingsFile[] = "MAV.XML";
constexpr DWORD kLongestValue = 4096;

struct SetupFailure {
  std::string step;
  HRESULT result;
};

HRESULT FromError(const std::error_code& error) {
  return HRESULT_FROM_WIN32(mav::platform::Win32ErrorFromErrno(error.value()));
}

// A folder as the registry holds it, without its trailing separator, for comparing.
std::string WithoutSeparator(std::string folder) {
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

// Where a path as the system writes it (D:\Config\, /etc/mav/) is on this machine.
std::string Native(const std::string& path) { return mav::platform::TranslatePath(Utf8ToUtf16(path).c_str()); }

bool IsFolder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return a == b || fs::equivalent(a, b, error);
}

// Empty when the value is missing or is no text.
std::string ReadMachineString(const WCHAR* key, const WCHAR* name) {
  CRegKey handle;
  if (handle.Open(HKEY_LOCAL_MACHINE, key, KEY_READ) != ERROR_SUCCESS) return {};
  WCHAR text[kLongestValue];
  DWORD chars = kLongestValue;
  if (handle.QueryStringValue(name, text, &chars) != ERROR_SUCCESS) return {};
  return Utf16ToUtf8(text);
}

void WriteMachineString(const WCHAR* key, const WCHAR* name, const std::string& text) {
  CRegKey handle;
  LSTATUS status = handle.Create(HKEY_LOCAL_MACHINE, key);
  if (status == ERROR_SUCCESS) status = handle.SetStringValue(name, Utf8ToUtf16(text).c_str());
  if (status != ERROR_SUCCESS)
    throw SetupFailure{"writing " + Utf16ToUtf8(name) + " to the registry",
                       HRESULT_FROM_WIN32(static_cast<unsigned long>(status))};
}

// Makes the value name the folder (written with a trailing slash), reporting what it held.
void SetFolderValue(SetupReport& report, const WCHAR* key, const WCHAR* name, const std::string& folder) {
  const std::string current = ReadMachineString(key, name);
  const std::string part = Utf16ToUtf8(name);
  if (!current.empty() && WithoutSeparator(current) == folder) {
    report.Add(SetupState::Found, part, current);
    return;
  }
  WriteMachineString(key, name, folder + "/");
  report.Add(current.empty() ? SetupState::Made : SetupState::Repaired, part, folder + "/", current);
}

void MakeFolder(SetupReport& report, const std::string& part, const std::string& path) {
  if (IsFolder(path)) {
    report.Add(SetupState::Found, part, path);
    return;
  }
  const std::error_code error = MakeSiteFolders(path);
  if (error) throw SetupFailure{"making " + path, FromError(error)};
  report.Add(SetupState::Made, part, path);
}

// The folder --config names, absolute, once it is known to hold a settings file; nothing has
// been written when it throws.
std::string GivenConfigFolder(const std::string& given) {
  if (given.empty()) throw UsageError("--config must name a folder");
  std::error_code error;
  const std::string folder = WithoutSeparator(fs::absolute(given, error).lexically_normal().string());
  if (error || !IsFolder(folder))
    throw SetupFailure{"--config " + given + ": no such folder", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)};
  if (!fs::is_regular_file(folder + "/" + kSettingsFile, error))
    throw SetupFailure{"--config " + given + ": no " + kSettingsFile + " in " + folder,
                       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)};
  return folder;
}

// The log folder a site has already (an administrator's choice is kept while it exists), else
// the one below the root.
void SetUpLogFolder(SetupReport& report, const std::string& root) {
  const std::string current = ReadMachineString(kLogKey, u"LogFilePath");
  if (!current.empty() && IsFolder(Native(current))) {
    report.Add(SetupState::Found, "LogFilePath", current);
    return;
  }
  MakeFolder(report, "log folder", root + "/logs");
  SetFolderValue(report, kLogKey, u"LogFilePath", root + "/logs");
}

std::string ClassKey(REFCLSID clsid) {
  WCHAR text[40];
  StringFromGUID2(clsid, text, 40);
  return Utf16ToUtf8(text);
}

// Each library beside the host registers itself again; comparing the registry before and
// after tells which classes were new, which were already there and which named another
// library (an installed tree that has moved).
void RegisterLibraries(SetupReport& report) {
  const std::string folder = ComponentLibraryFolder();
  const ServerLibraries before = ReadServerLibraries();
  const std::vector<ComponentRegistration> registrations = RegisterComponentLibraries(folder);
  const ServerLibraries after = ReadServerLibraries();
  for (const ComponentRegistration& registration : registrations) {
    if (FAILED(registration.result))
      throw SetupFailure{"registering " + folder + "/" + registration.library, registration.result};
    const std::string library = folder + "/" + registration.library;
    size_t classes = 0, made = 0, repaired = 0;
    std::set<std::string> replaced;
    for (const auto& [clsid, path] : after) {
      if (path.empty() || !SameFile(path, library)) continue;
      ++classes;
      auto old = before.find(clsid);
      if (old == before.end() || old->second.empty()) {
        ++made;
      } else if (!SameFile(old->second, library)) {
        ++repaired;
        replaced.insert(old->second);
      }
    }
    std::string was;
    for (const std::string& path : replaced) was += (was.empty() ? "" : ", ") + path;
    const SetupState state = repaired ? SetupState::Repaired : made ? SetupState::Made : SetupState::Found;
    report.Add(state, registration.library,
               library + " (" + std::to_string(classes) + (classes == 1 ? " class)" : " classes)"), was);
  }
  const struct {
    const CLSID* clsid;
    const char* what;
  } needed[] = {{&CLSID_MavStorageLocationManager, "the storage manager module"},
                {&CLSID_MAVSettings, "the settings component"},
                {&CLSID_MavDBClient, "the database component"}};
  for (const auto& [clsid, what] : needed) {
    auto entry = after.find(ClassKey(*clsid));
    if (entry == after.end() || entry->second.empty())
      throw SetupFailure{std::string("finding ") + what + " in " + folder, REGDB_E_CLASSNOTREG};
  }
}

// What the settings name that setup looks at.
struct SettingsNames {
  std::set<char> drives;
  std::vector<std::u16string> locations;
};

// Loads the document as the location manager will: through the settings component. The
// component's own line on standard error says what is wrong with it.
SettingsNames CheckSettings(const std::string& file) {
  CComPtr<IMAVSettings> settings;
  HRESULT hr = settings.CoCreateInstance(CLSID_MAVSettings, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) throw SetupFailure{"opening the settings component", hr};
  if (FAILED(hr = settings->put_XML(CComVariant(Utf8ToUtf16(file).c_str()))))
    throw SetupFailure{"reading " + file + " as the recorder's settings", hr};
  return {DrivesNamedBy(settings), LocationsNamedBy(settings)};
}

// The configuration folder: the one given (checked before ConfigPath names it), else the one
// the site has, else a new one below the root. Its MAV.XML, when there is one, is checked;
// what it names is returned.
std::optional<SettingsNames> SetUpConfiguration(SetupReport& report, const std::string& root,
                                                const std::string& given) {
  std::string folder = given;
  std::optional<SettingsNames> named;
  if (!given.empty()) {
    named = CheckSettings(given + "/" + kSettingsFile);
    SetFolderValue(report, kProductKey, u"ConfigPath", given);
  } else if (const std::string current = ReadMachineString(kProductKey, u"ConfigPath"); !current.empty()) {
    folder = Native(WithoutSeparator(current));
    if (!IsFolder(folder))
      throw SetupFailure{"finding the configuration folder " + current +
                             " that ConfigPath names (give the folder of MAV.XML with --config DIR)",
                         HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)};
    report.Add(SetupState::Found, "ConfigPath", current);
  } else {
    folder = root + "/config";
    MakeFolder(report, "config folder", folder);
    SetFolderValue(report, kProductKey, u"ConfigPath", folder);
  }

  const std::string file = folder + "/" + kSettingsFile;
  std::error_code error;
  if (!given.empty()) {
    report.Add(SetupState::Found, "settings", file);
  } else if (fs::exists(file, error)) {
    named = CheckSettings(file);
    report.Add(SetupState::Found, "settings", file);
  } else {
    report.Next("write the recorder's settings to " + file +
                " (or run 'mavstorage setup --config DIR' with the folder of an existing one)");
  }
  return named;
}

// The name this recorder goes by on the database server: the one given, else the one set,
// else the host name.
void SetUpRecorderId(SetupReport& report, const std::string& given) {
  const std::string current = ReadMachineString(kProductKey, u"RecorderId");
  std::string wanted = !given.empty() ? given : current;
  if (wanted.empty()) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || !host[0])
      throw SetupFailure{"finding the host name for RecorderId (give one with --recorder NAME)",
                         HRESULT_FROM_WIN32(ERROR_INVALID_NAME)};
    wanted = host;
  }
  if (wanted == current) {
    report.Add(SetupState::Found, "RecorderId", current);
    return;
  }
  WriteMachineString(kProductKey, u"RecorderId", wanted);
  report.Add(current.empty() ? SetupState::Made : SetupState::Repaired, "RecorderId", wanted, current);
}

// A value put back as it was before setup wrote it: an empty one was absent.
void RestoreMachineString(const WCHAR* name, const std::string& previous) {
  if (ReadMachineString(kProductKey, name) == previous) return;
  if (!previous.empty()) {
    WriteMachineString(kProductKey, name, previous);
    return;
  }
  CRegKey handle;
  if (handle.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_SET_VALUE) == ERROR_SUCCESS) handle.DeleteValue(name);
}

// --database: the server the recorders share. The string is never printed: it may name a
// password file or service, and the database component names the server by host and
// database only. It stays set, with the recorder's name there, only once the database is
// made or found on that server.
class DatabaseServerChoice {
 public:
  DatabaseServerChoice(SetupReport& report, const std::optional<std::string>& given)
      : m_previous(ReadMachineString(kProductKey, u"DatabaseServer")),
        m_previousRecorder(ReadMachineString(kProductKey, u"RecorderId")),
        m_given(given.has_value()) {
    if (!given) {
      if (!m_previous.empty()) report.Add(SetupState::Found, "DatabaseServer", "(set; the string is not shown)");
      return;
    }
    if (*given == m_previous) {
      report.Add(SetupState::Found, "DatabaseServer", "(as given; the string is not shown)");
      return;
    }
    WriteMachineString(kProductKey, u"DatabaseServer", *given);
    report.Add(m_previous.empty() ? SetupState::Made : SetupState::Repaired, "DatabaseServer",
               "(as given; the string is not shown)");
  }
  bool InUse() const { return m_given || !m_previous.empty(); }
  // After a failure: the site goes on with the database it had, under the name it had there.
  void Undo() const {
    if (m_given) RestoreMachineString(u"DatabaseServer", m_previous);
    RestoreMachineString(u"RecorderId", m_previousRecorder);
  }

 private:
  const std::string m_previous;
  const std::string m_previousRecorder;
  const bool m_given;
};

void SetUpDatabase(SetupReport& report, bool onServer) {
  CComPtr<IMavDBAdmin> admin;
  HRESULT hr = OpenDatabaseAdmin(admin);
  if (FAILED(hr)) throw SetupFailure{"opening the database component", hr};
  const HRESULT created = admin->CreateDatabase();
  CComBSTR path;
  admin->GetDatabasePath(&path);
  const std::string shown = Utf16ToUtf8(path.m_str ? path.m_str : u"");
  // A role the server refused, most often one that may read the tables but not write them,
  // which a recorder needs from its first file on.
  if (created == E_ACCESSDENIED && onServer)
    report.Next(
        "the server refused the role (its line in the video log says for what); a recorder's role must write the "
        "video database: as the owner of its tables, GRANT INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA "
        "public TO the role, and GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO it; on a database without "
        "the tables yet, run setup with the owner's role first; then run setup again");
  if (FAILED(created)) throw SetupFailure{"making the video database " + shown, created};
  report.Add(created == S_OK ? SetupState::Made : SetupState::Found, "database", shown);
}

// Each drive the settings name, found when its link leads to a folder; the others are left
// to the administrator. Without settings yet, only the way to link one is shown.
void ReportDrives(SetupReport& report, const std::optional<SettingsNames>& named,
                  const mav::storage::VolumeClaims& claims) {
  const std::vector<DriveLink> links = ListDriveLinks();
  if (!named) {
    if (links.empty()) report.Next("link the drives the settings name: mavstorage drive add D: /mnt/disk1");
    return;
  }
  for (char letter : named->drives) {
    const std::string drive = DriveName(letter);
    auto link = std::find_if(links.begin(), links.end(), [&](const DriveLink& l) { return l.letter == letter; });
    std::string why;
    if (link == links.end())
      report.Next("link drive " + drive + ", which the settings name: mavstorage drive add " + drive + " FOLDER");
    else if (!link->targetExists)
      report.Next("drive " + drive + " links to " + link->target + ", which is not there: mount it, or mavstorage " +
                  "drive add " + drive + " FOLDER --replace");
    else if (const std::string state = DriveState(*link, claims, &why); state != "present")
      report.Next("drive " + drive + " links to " + link->target + ", which is " + state + " (" + why +
                  "): mount its disk");
    else
      report.Add(SetupState::Found, "drive " + drive, link->target);
  }
}

// Each location on a disk of its own that no claim covers: the day that disk is not mounted,
// its empty mount point would be taken for it. One claim is suggested for a location and the
// locations below it.
void ReportUnclaimedVolumes(SetupReport& report, const std::optional<SettingsNames>& named,
                            const mav::storage::VolumeClaims& claims) {
  mav::platform::VolumeIdentity system;
  if (!named || !mav::platform::GetVolumeIdentity(u"/", &system)) return;
  std::vector<std::u16string> locations = named->locations;
  // A folder before the ones below it.
  std::sort(locations.begin(), locations.end(), [](const std::u16string& a, const std::u16string& b) {
    return mav::platform::FoldCase(a) < mav::platform::FoldCase(b);
  });
  mav::storage::VolumeClaims suggested;
  std::vector<std::pair<std::u16string, std::vector<std::u16string>>> claimsToMake;
  for (const std::u16string& location : locations) {
    if (location.empty() || claims.Find(location.c_str())) continue;
    if (const mav::storage::VolumeClaim* above = suggested.Find(location.c_str())) {
      for (auto& [path, covered] : claimsToMake)
        if (path == above->path && covered.back() != location) covered.push_back(location);
      continue;
    }
    // A location's volume may not answer: asked under the volume bound.
    const mav::storage::VolumeAnswer own =
        mav::storage::AskVolumeQuestion(nullptr, location.c_str(), mav::storage::VolumeQuestion::kIdentity);
    if (!own.answered || !own.identityKnown || own.identity == system) continue;
    suggested.Add(location, u"");
    claimsToMake.push_back({mav::storage::ClaimName(location.c_str()), {location}});
  }
  for (const auto& [path, covered] : claimsToMake) {
    std::string names;
    for (size_t i = 0; i < covered.size(); ++i)
      names += (i == 0 ? "" : i + 1 == covered.size() ? " and " : ", ") + Utf16ToUtf8(covered[i]);
    report.Next("claim the volume of " + names + ", a disk of its own, so that it is not taken for room while " +
                "it is not mounted: mavstorage volume claim " + ShellWord(Utf16ToUtf8(path)));
  }
}

void PrintReport(const SetupReport& report, bool json, HRESULT result) {
  if (json)
    report.PrintJson(std::cout, result);
  else
    report.PrintText(std::cout);
}

int RunSetup(const std::vector<std::string>& words) {
  KeepOthersFromWriting();
  Arguments args(words, {{"--config", true}, {"--database", true}, {"--recorder", true}, {"--json", false}});
  args.Positional({}, 0);
  const bool json = args.Has("--json");
  std::optional<std::string> server;
  if (args.Has("--database")) {
    server = args.Value("--database");
    if (server->empty()) throw UsageError("--database must name a server (a libpq connection string or URI)");
  }
  const std::string recorder = args.Has("--recorder") ? args.Value("--recorder") : std::string();
  if (args.Has("--recorder") &&
      (recorder.empty() || recorder.size() > 255 ||
       std::any_of(recorder.begin(), recorder.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })))
    throw UsageError("--recorder must be a name of 1 to 255 characters without control characters");
  if (!recorder.empty() && !server && ReadMachineString(kProductKey, u"DatabaseServer").empty())
    throw UsageError("--recorder names this recorder on a database server: give --database too");
  std::error_code error;
  const std::string root = fs::absolute(mav::platform::MachineRoot(), error).lexically_normal().string();
  SetupReport report(WithoutSeparator(root));
  std::optional<SettingsNames> named;
  try {
    const std::string given = args.Has("--config") ? GivenConfigFolder(args.Value("--config")) : std::string();
    if (fs::exists(fs::symlink_status(root, error)) && !IsFolder(root))
      throw SetupFailure{"making the machine state root " + root + ": it exists and is not a folder",
                         HRESULT_FROM_WIN32(ERROR_DIRECTORY)};
    MakeFolder(report, "root", WithoutSeparator(root));
    MakeFolder(report, "drive links", WithoutSeparator(root) + "/dosdevices");
    // The log folder first: any diagnostic line from here on goes to the video log, which
    // would otherwise make a folder beside the program.
    SetUpLogFolder(report, WithoutSeparator(root));
    SetFolderValue(report, kProductKey, u"InstallPath", InstalledTreeFolder());
    RegisterLibraries(report);

    ComApartment apartment;
    if (FAILED(apartment.Result())) throw SetupFailure{"CoInitializeEx", apartment.Result()};
    named = SetUpConfiguration(report, WithoutSeparator(root), given);
    const DatabaseServerChoice choice(report, server);
    try {
      if (choice.InUse()) SetUpRecorderId(report, recorder);
      SetUpDatabase(report, choice.InUse());
    } catch (...) {
      choice.Undo();
      throw;
    }
  } catch (const SetupFailure& failure) {
    // A refusal before the first step has nothing to show but the failure itself.
    if (json || !report.Empty()) {
      report.Add(SetupState::Failed, failure.step, ResultText(failure.result));
      PrintReport(report, json, failure.result);
      std::cout.flush();
    }
    PrintFailure("setup", failure.step, failure.result);
    return kExitFailure;
  }
  const auto claims = mav::storage::VolumeClaims::Read();
  ReportDrives(report, named, claims);
  ReportUnclaimedVolumes(report, named, claims);
  report.Next("see that every location of the settings is there: mavstorage check");
  PrintReport(report, json, S_OK);
  return kExitSuccess;
}

}  // namespace

const Command kSetupCommand = {"setup", "setup [--config DIR] [--database URI [--recorder NAME]] [--json]",
                               "make or check and repair the machine state of a real site",
                               R"(Makes the machine state root ($MAV_ROOT, /var/lib/mav when unset) of this machine, or
checks one that is there and repairs what is missing or stale. Nothing is asked; running it
again is safe. In order:
  root, dosdevices/  the root and the folder of the drive links ('mavstorage drive add')
  LogFilePath        kept while the folder it names exists, else ROOT/logs/
  InstallPath        the installed tree of this mavstorage (the folder above its bin/)
  libraries          each of the suite's libraries beside mavstorage registers itself again;
                     a class that named another library (the tree has moved) is repaired
  ConfigPath         the folder given with --config, else the one set already, else
                     ROOT/config/
  settings           MAV.XML in that folder, read through the settings component as the
                     storage manager reads it
  DatabaseServer     the database server given with --database (never printed)
  RecorderId         on a server: the name given with --recorder, else the one set, else
                     the host name
  database           the video database, made empty when missing, or its schema made or
                     upgraded on the server (IMavDBAdmin::CreateDatabase), where the role
                     must be allowed to write it (tried, and rolled back)
  drives             each drive the settings name, found when its link leads to a folder
                     on its disk
  claims             each location on a disk of its own that no claim covers is left as a
                     next step, with the 'mavstorage volume claim' command that claims it
Each part is printed as made, found or repaired (with what it replaced), then the steps
left to the administrator.

Options:
  --config DIR   the folder of an existing MAV.XML; it must load, or ConfigPath is left as
                 it was.
  --database URI the PostgreSQL server the recorders share (a libpq connection string or
                 URI, its password in ~/.pgpass or PGPASSFILE, never in the string); kept
                 only when the database can be made or found there and the role may
                 write it, else the site keeps the database and the RecorderId it had
                 (a role that may only read: the next step says what to grant).
  --recorder NAME  this recorder's name on the server (RecorderId).
  --json         print {"root", "parts": [{"state", "part", "detail", "was"}],
                 "next": [...]}.

Exit: 0 set up, 2 a usage error, 3 a step failed (the message names it; what was done
before it is printed and stays).)",
                               RunSetup};

}  // namespace mavstorage
