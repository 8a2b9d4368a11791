// mavstorage init DIR: makes DIR a ready sample site that is its own machine state root.
#include <stdlib.h>

#include <filesystem>
#include <iostream>

#include "Arguments.h"
#include "Command.h"
#include "CommandOpening.h"
#include "ComponentLibraries.h"
#include "DatabaseAdmin.h"
#include "LocationManager.h"
#include "Results.h"
#include "SampleSite.h"
#include "SiteFiles.h"
#include "TextOutput.h"
#include "platform/FileTime.h"
#include "platform/Paths.h"
#include "platform/RegKey.h"
#include "platform/WideString.h"
#include "settings/MavSettingsInterfaces.h"

namespace mavstorage {

namespace {

namespace fs = std::filesystem;
using mav::platform::Utf16ToUtf8;
using mav::platform::Utf8ToUtf16;

// The configuration and log folders must fit the system's 260-unit folder names with the
// file names it adds; a root this long leaves room for both.
constexpr size_t kLongestRoot = 200;
// In FILETIME ticks of 100 ns: 60 s * 10,000,000 ticks.
constexpr uint64_t kTicksPerMinute = 600000000;

// A failure of one step of making the site.
struct InitFailure {
  // Completes the failure message, so it is worded as what was being done ("making ...") or as the
  // name of the call.
  std::string step;
  HRESULT result;
};

HRESULT FromWin32(LSTATUS status) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(status)); }

// The value is read as an errno, so the error must come from a system call or std::filesystem, not
// from a category with numbers of its own.
HRESULT FromError(const std::error_code& error) {
  return HRESULT_FROM_WIN32(mav::platform::Win32ErrorFromErrno(error.value()));
}

// Turns an error code into the InitFailure that RunInit catches; the other steps report in the
// same way, so RunInit needs no check after each of them.
void MakeFolder(const std::string& path) {
  const std::error_code error = MakeSiteFolders(path);
  if (error) throw InitFailure{"making " + path, FromError(error)};
}

// Creates the key if it is missing. A failure to create it and a failure to write the value are
// reported alike, under the value's name.
void SetString(HKEY root, const WCHAR* key, const WCHAR* name, const std::string& text) {
  CRegKey handle;
  LSTATUS status = handle.Create(root, key);
  if (status == ERROR_SUCCESS) status = handle.SetStringValue(name, Utf8ToUtf16(text).c_str());
  if (status != ERROR_SUCCESS)
    throw InitFailure{"writing " + Utf16ToUtf8(name) + " to the registry", FromWin32(status)};
}

// A class counts as registered when its InprocServer32 key can be opened for reading; the library
// it names is not loaded.
bool ClassRegistered(REFCLSID clsid) {
  // A GUID in braces takes 38 characters and the terminator one more, so 40 units are enough.
  WCHAR text[40];
  StringFromGUID2(clsid, text, 40);
  CRegKey key;
  return key.Open(HKEY_CLASSES_ROOT, (u"CLSID\\" + std::u16string(text) + u"\\InprocServer32").c_str(), KEY_READ) ==
         ERROR_SUCCESS;
}

// Stops at the first library that fails to register; those before it stay registered and have had
// their lines printed.
void RegisterComponents(std::ostream& out) {
  const std::string folder = ComponentLibraryFolder();
  for (const ComponentRegistration& registration : RegisterComponentLibraries(folder)) {
    if (FAILED(registration.result)) throw InitFailure{"registering " + registration.library, registration.result};
    out << "  component       " << registration.library << " registered\n";
  }
  // The loop also passes when the folder holds no libraries, or only others, so the two classes
  // that a site needs are looked up by themselves.
  if (!ClassRegistered(CLSID_MAVSettings))
    throw InitFailure{"finding the settings component in " + folder, REGDB_E_CLASSNOTREG};
  if (!ClassRegistered(CLSID_MavDBClient))
    throw InitFailure{"finding the database component in " + folder, REGDB_E_CLASSNOTREG};
}

// Makes the link's target and the folder that holds the link first, since creating a symbolic link
// makes neither. The link must not exist yet, which the empty root ensures.
void MakeDrive(const SampleSite& site) {
  MakeFolder(site.DriveFolder());
  MakeFolder(fs::path(site.DriveLink()).parent_path().string());
  std::error_code error;
  fs::create_directory_symlink(site.DriveFolder(), site.DriveLink(), error);
  if (error) throw InitFailure{"linking drive D: to " + site.DriveFolder(), FromError(error)};
}

// Each recording as a sparse file of its size, so that a site of gigabytes takes no room.
void MakeRecordings(const SampleSite& site) {
  // The paths are in the machine's own form and are translated to native ones, so MAV_ROOT and the
  // link for D: must be in place before this runs.
  for (const SampleFile& file : site.Files()) {
    const std::string path = mav::platform::TranslatePath(SampleSite::FilePath(file).c_str());
    MakeFolder(fs::path(path).parent_path().string());
    const std::error_code error = MakeSparseSiteFile(path, file.size);
    if (error) throw InitFailure{"making " + path, FromError(error)};
  }
}

void WriteSettings(const SampleSite& site) {
  const std::error_code error = WriteSiteFile(site.SettingsFile(), site.SettingsDocument());
  if (error) throw InitFailure{"writing " + site.SettingsFile(), FromError(error)};
}

// The database with a few recordings on every location, ending now, a minute apart.
std::string FillDatabase(const SampleSite& site, size_t& fileCount, bool& queued) {
  // The callback reports failures as an HRESULT and leaves the name of the call in step; both
  // become an InitFailure only after WithDatabaseAdmin has returned, so no exception passes
  // through it from here.
  std::string step;
  std::string databasePath;
  const HRESULT hr = WithDatabaseAdmin(step, [&](IMavDBAdmin& admin) {
    step = "CreateDatabase";
    HRESULT result = admin.CreateDatabase();
    if (FAILED(result)) return result;

    const std::vector<SampleFile> files = site.Files();
    FILETIME now{};
    CoFileTimeNow(&now);
    // Joined into one number because the two halves of a FILETIME cannot be stepped back a minute
    // separately: a borrow has to cross from the low to the high half.
    uint64_t end = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    std::vector<MavDBFileRecord> records;
    // Goes from the last file to the first while the time runs backwards, and inserts at the
    // front, so the records end up in the order of files with rising times. With nine files the
    // last one covers the minute up to now, and the first starts nine minutes ago and ends eight
    // minutes ago. Each record starts exactly where the one before it ends.
    for (auto file = files.rbegin(); file != files.rend(); ++file, end -= kTicksPerMinute) {
      const uint64_t start = end - kTicksPerMinute;
      // The location pointer belongs to a string in files, so files has to stay alive and
      // unchanged until AddFiles has returned.
      records.insert(records.begin(), MavDBFileRecord{file->location.c_str(),
                                                      file->channel,
                                                      file->streamType,
                                                      file->trackType,
                                                      {static_cast<DWORD>(start), static_cast<DWORD>(start >> 32)},
                                                      {static_cast<DWORD>(end), static_cast<DWORD>(end >> 32)},
                                                      file->size,
                                                      file->isProtected ? TRUE : FALSE});
    }
    step = "AddFiles";
    if (FAILED(result = admin.AddFiles(records.data(), static_cast<ULONG>(records.size()), nullptr))) return result;
    fileCount = records.size();
    // Has to be read before GetDatabasePath overwrites result. S_FALSE is a success code, so the
    // check above lets it through.
    queued = result == S_FALSE;  // kept for a server that did not answer

    step = "GetDatabasePath";
    CComBSTR path;
    if (FAILED(result = admin.GetDatabasePath(&path))) return result;
    databasePath = Utf16ToUtf8(path.m_str ? path.m_str : u"");
    return result;
  });
  if (FAILED(hr)) throw InitFailure{step, hr};
  return databasePath;
}

// Refuses unsuitable folders with a UsageError before anything is made. After that the steps run
// in the order they depend on, and the first InitFailure ends the run with what was made so far
// left in place.
int RunInit(const std::vector<std::string>& words) {
  Arguments args(words, {});
  const std::string given = args.Positional({"DIR"}, 1)[0];
  if (given.empty()) throw UsageError("DIR must name a folder");
  // Bytes that are not valid UTF-8 do not come back the same from UTF-16, and the site's paths are
  // passed through that conversion later.
  if (Utf16ToUtf8(Utf8ToUtf16(given)) != given) throw UsageError("DIR must be UTF-8 text");
  std::error_code error;
  // Resolves a relative DIR and its dot segments, since the root is stored in the registry and in
  // the link and must hold from any working directory. In /tmp, "a/../site/" becomes "/tmp/site/",
  // and the loop below removes the last slash.
  std::string root = fs::absolute(given, error).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (error || root == "/") throw UsageError("'" + given + "' cannot be a site");
  if (Utf8ToUtf16(root).size() > kLongestRoot)
    throw UsageError("'" + root + "' is too long for a site: at most " + std::to_string(kLongestRoot) + " characters");
  // The status is that of the entry itself, so a link that leads nowhere counts as existing and is
  // then refused as no folder, while a link to an empty folder is accepted.
  if (fs::exists(fs::symlink_status(root, error))) {
    if (!fs::is_directory(root, error)) throw UsageError("'" + root + "' exists and is not a folder");
    // A folder whose contents cannot be read is refused as well, because it cannot be shown to be
    // empty.
    if (!fs::is_empty(root, error) || error)
      throw UsageError("'" + root + "' already holds something; init makes a site only in a new or empty folder");
  }

  const SampleSite site(root);
  KeepOthersFromWriting();
  std::ostream& out = std::cout;
  try {
    MakeFolder(root);
    // From here on the site is the machine: registry, drives and everything the components do.
    setenv("MAV_ROOT", root.c_str(), 1);
    out << "sample site " << PrintableText(root) << ":\n";

    MakeFolder(site.ConfigFolder());
    MakeFolder(site.LogFolder());
    // Follows the setting of MAV_ROOT, so that the values land in the registry below the new root
    // and not in that of the machine the shell pointed at.
    SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvex\\MVSSuite\\7.4", u"ConfigPath", site.ConfigFolder() + "/");
    SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvex\\Gatehold", u"LogFilePath", site.LogFolder() + "/");
    out << "  registry        " << PrintableText(root) << "/registry (ConfigPath, LogFilePath)\n";
    // Comes before FillDatabase, which works through the database component registered here.
    RegisterComponents(out);

    // The link for D: comes before the storage folders and recordings, as one content location
    // lies on that drive.
    MakeDrive(site);
    out << "  drive D:        " << PrintableText(site.DriveLink()) << " -> " << PrintableText(site.DriveFolder())
        << '\n';
    for (const std::u16string& folder : site.StorageFolders()) MakeFolder(mav::platform::TranslatePath(folder.c_str()));
    // Pads the kind to 16 columns so that the paths line up with the other rows. A kind must not
    // be longer than that: the count is unsigned and would wrap.
    for (const SampleLocation& location : site.Locations())
      out << "  " << location.kind << std::string(16 - std::string(location.kind).size(), ' ')
          << PrintableText(Utf16ToUtf8(location.path)) << '\n';
    MakeRecordings(site);
    out << "  storage folder  " << Utf16ToUtf8(SampleSite::kStorageFolder) << " below each location, with "
        << site.Files().size() << " recordings\n";

    WriteSettings(site);
    out << "  settings        " << PrintableText(site.SettingsFile()) << " (" << SampleSite::kChannels << " channels, "
        << SampleSite::kLeaveSpaceFreeMB << " MB left free)\n";

    size_t fileCount = 0;
    bool queued = false;
    const std::string database = FillDatabase(site, fileCount, queued);
    out << "  database        " << PrintableText(database) << " (" << fileCount << " file records"
        << (queued ? ", waiting in the local queue for the server" : "") << ")\n";
  } catch (const InitFailure& failure) {
    // Puts the rows of the finished steps out before the failure message, which goes to standard
    // error; otherwise the two could appear out of order on a terminal.
    out.flush();
    PrintFailure("init", failure.step, failure.result);
    std::cerr << "mavstorage init: " << PrintableText(root) << " is left as far as it got; remove it to start again\n";
    return kExitFailure;
  }
  out << "\nTo use it:\nexport MAV_ROOT=" << ShellWord(root) << '\n';
  return kExitSuccess;
}

}  // namespace

const Command kInitCommand = {"init", "init DIR [--json]", "make DIR a ready sample site and its machine state root",
                              R"(DIR is made if missing; a folder that exists must be empty. It becomes a machine state
root of its own (MAV_ROOT=DIR) holding a complete small site:
  registry/      the registry: ConfigPath (DIR/config/), LogFilePath (DIR/logs/), and the
                 component libraries found beside mavstorage, each registered by its own
                 DllRegisterServer
  config/        MAV.XML (storage folder Video, 2048 MB left free, drive letter D, one index
                 location, two content locations, 16 channels) and the database MavVideo.db
                 with the file records of the recordings
  dosdevices/d:  drive D:, a link to DIR/volumes/d
  storage/       the index location and a content location; the other is D:\Content
  recordings     in the storage folder Video below each location: three event index files
                 (.mei) on the index location, three content files (.mav) on each other
                 one, as sparse files of the sizes the database records
  logs/          the video log

The last line printed is the command that points a shell at the site:
  export MAV_ROOT=DIR

Exit: 0 made, 2 DIR holds something already, 3 a step failed (the message names it).)",
                              RunInit};

}  // namespace mavstorage
