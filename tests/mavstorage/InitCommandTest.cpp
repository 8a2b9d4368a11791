// mavstorage init, locations and check on real sample sites: the site that init makes is
// read back through the location manager, the settings and the database components.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "SiteTest.h"
#include "platform/Paths.h"
#include "platform/WideString.h"

namespace mav::test {
namespace {

namespace fs = std::filesystem;

// Drops the trailing line breaks, then returns what follows the last one left: "a\nb\n" becomes
// "a\nb" and then "b". A single line works too, because rfind gives npos and npos + 1 wraps to 0,
// which keeps the whole string. Text made only of line breaks gives an empty string.
std::string LastLine(const std::string& text) {
  std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

// stat follows symbolic links, so a link to a folder counts as a folder. A missing path, a
// dangling link or a loop of links makes stat fail and gives false.
bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class MavstorageInit : public SiteTest {};

TEST_F(MavstorageInit, MakesASiteWhoseLocationsAreIndexAndContentFoldersThatExist) {
  Json json = RunJson({"locations"});
  EXPECT_EQ(Keys(json),
            (std::vector<std::string>{"version", "result", "leaveSpaceFree", "storageFolder", "locations"}));
  EXPECT_EQ(json.at("leaveSpaceFree").get<uint64_t>(), 2048u);
  EXPECT_EQ(json.at("storageFolder").get<std::string>(), "Video");

  const auto& locations = json.at("locations");
  ASSERT_EQ(locations.size(), 4u);
  // The types go into a multiset because repeats have to be counted. The ids go into a set, where
  // a duplicate would collapse and leave fewer than four.
  std::multiset<uint64_t> types;
  std::set<int64_t> ids;
  for (const Json& location : locations) {
    EXPECT_EQ(Keys(location), (std::vector<std::string>{"locationId", "path", "type", "selectionCount", "weight",
                                                        "usableBytes", "freeBytes", "lastFailureTime", "volume"}));
    const std::string& path = location.at("path").get<std::string>();
    // A location can be a drive path such as D:\Content, which stat does not understand, so it is
    // translated to a host path first.
    EXPECT_TRUE(IsFolder(mav::platform::TranslatePath(U16(path).c_str()))) << path;
    types.insert(location.at("type").get<uint64_t>());
    EXPECT_GT(location.at("locationId").get<int64_t>(), 0);
    ids.insert(location.at("locationId").get<int64_t>());
    EXPECT_GE(location.at("weight").get<double>(), 0.0);
    // These three are read as unsigned numbers but compared with nothing, so the test sets no
    // expectation on their size.
    location.at("usableBytes").get<uint64_t>();
    location.at("freeBytes").get<uint64_t>();
    location.at("selectionCount").get<uint64_t>();
    EXPECT_EQ(location.at("lastFailureTime").get<uint64_t>(), 0u);
  }
  EXPECT_EQ(ids.size(), 4u) << "every location has an id of its own";
  EXPECT_EQ(types.count(2), 1u) << "one index location";
  // One index location and three of type 1 add up to the four asserted above, so there is no room
  // for another type.
  EXPECT_EQ(types.count(1), 3u) << "the content folders and the drive";

  // The text form names the types and the reserve.
  ToolResult text = RunTool({"locations"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("2048 MB"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" index "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" content "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(Site() + "/storage/index"), std::string::npos) << text.out;
}

TEST_F(MavstorageInit, LaysOutTheMachineStateAndTheDatabase) {
  // Drive D: is a link into the site.
  std::error_code error;
  // read_symlink returns the target stored in the link without resolving it further. With the
  // error argument a missing link gives an empty path instead of an exception, so it shows up as a
  // failed comparison.
  EXPECT_EQ(fs::read_symlink(Site() + "/dosdevices/d:", error), fs::path(Site() + "/volumes/d"));
  EXPECT_TRUE(IsFolder(Site() + "/volumes/d/Video")) << "the storage folder below D:";
  EXPECT_TRUE(IsFolder(Site() + "/logs"));

  Json config = RunJson({"reg", "query", "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4", "ConfigPath"});
  // The stored folder values end in a slash, and the comparison includes it.
  EXPECT_EQ(config.at("values").at(0).at("data").get<std::string>(), Site() + "/config/");
  Json logs = RunJson({"reg", "query", "HKLM\\SOFTWARE\\Corvex\\Gatehold", "LogFilePath"});
  EXPECT_EQ(logs.at("values").at(0).at("data").get<std::string>(), Site() + "/logs/");

  // Both components are registered under the libraries that the build put beside the host.
  for (const char* clsid : {"{63BF0DED-794B-49CF-86D0-47F3973D1AD0}", "{AB71552B-5155-4F8F-905C-761171105D21}"}) {
    Json server = RunJson({"reg", "query", std::string("HKCR\\CLSID\\") + clsid + "\\InprocServer32", "@"});
    const std::string library = server.at("values").at(0).at("data").get<std::string>();
    EXPECT_TRUE(fs::is_regular_file(library)) << clsid << " " << library;
    // Two parent_path calls go from the tool's file to the folder above its own: for a tool at
    // /b/bin/tool the libraries are expected directly in /b/lib.
    EXPECT_EQ(fs::path(library).parent_path(), fs::path(MAV_MAVSTORAGE_PATH).parent_path().parent_path() / "lib");
  }

  const std::string settings = ReadFileText(Site() + "/config/MAV.XML");
  size_t channels = 0;
  // The space after the name keeps a tag such as `<Channels>` out of the count. Searching on from
  // at + 1 is what moves the loop forward, as a search from at would find the same tag again.
  for (size_t at = settings.find("<Channel "); at != std::string::npos; at = settings.find("<Channel ", at + 1))
    ++channels;
  EXPECT_EQ(channels, 16u);

  // Recordings on every location, some protected, in the database the registry points at.
  Json files = RunJson({"db", "list"});
  EXPECT_EQ(files.at("databasePath").get<std::string>(), Site() + "/config/MavVideo.db");
  EXPECT_TRUE(fs::is_regular_file(Site() + "/config/MavVideo.db"));
  std::set<std::string> withFiles;
  size_t protectedFiles = 0;
  for (const Json& file : files.at("files")) {
    withFiles.insert(file.at("locationPath").get<std::string>());
    // Only bit 0 marks a protected file, so each file adds 0 or 1: flags of 3 add 1, flags of 2
    // add 0.
    protectedFiles += file.at("flags").get<uint64_t>() & 1;
    EXPECT_GT(file.at("size").get<uint64_t>(), 0u);
    EXPECT_LE(file.at("startTime").get<uint64_t>(), file.at("endTime").get<uint64_t>());
  }
  std::set<std::string> locations;
  // The answer is kept in a named object because the loop walks a reference into it. With the call
  // written inside the range expression, the temporary could be destroyed before the first pass.
  const Json listed = RunJson({"locations"});
  for (const Json& location : listed.at("locations")) locations.insert(location.at("path").get<std::string>());
  // Equal sets check both directions: no location is without a recording, and no recording names a
  // location that is not listed.
  EXPECT_EQ(withFiles, locations);
  EXPECT_GT(protectedFiles, 0u);

  // The recordings are on disk too, below the storage folder of their location, each as
  // large as its record and taking next to no room: index files on the index location,
  // content files on the others.
  std::map<std::string, std::multiset<uint64_t>> recorded, onDisk;
  for (const Json& file : files.at("files"))
    recorded[file.at("locationPath").get<std::string>()].insert(file.at("size").get<uint64_t>());
  // Sums the disk space really allocated, as opposed to the file sizes, over the files of all
  // locations.
  uint64_t taken = 0;
  for (const std::string& location : locations) {
    // The storage folder is appended with a backslash even to host paths such as the index
    // folder's, and the translation has to cope with the mix. D:\Video and D:\Content\Video lie
    // side by side, so the recursive walks below do not meet the same file twice.
    const std::string folder = mav::platform::TranslatePath(U16(location + "\\Video").c_str());
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string extension = entry.path().extension().string();
      EXPECT_EQ(extension, location == Site() + "/storage/index" ? ".mei" : ".mav") << entry.path();
      // file_size is the apparent length, holes included, which is what the database record holds.
      onDisk[location].insert(entry.file_size());
      struct stat st;
      ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
      // st_blocks counts units of 512 bytes whatever the file system's own block size is, and
      // leaves out the holes of a sparse file.
      taken += static_cast<uint64_t>(st.st_blocks) * 512;
    }
  }
  // Comparing multisets of sizes per location finds a missing or an extra file even when several
  // files have the same size. It does not match single records to file names.
  EXPECT_EQ(onDisk, recorded);
  EXPECT_LT(taken, 1048576u) << "sparse files";
}

TEST(MavstorageInitFolders, PrintsTheAbsoluteRootLastAndAcceptsAnEmptyFolder) {
  TempFolder base;
  MakeFolders(base / "work/empty");
  // The folder is given relative to the working folder and with a trailing slash. The printed root
  // must be absolute and without that slash, so that the export line works from anywhere.
  ToolResult run = RunTool({"init", "empty/"}, {}, base / "work");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(LastLine(run.out), "export MAV_ROOT=" + base.path() + "/work/empty");
  EXPECT_TRUE(IsFolder(base / "work/empty/storage/index"));

  // A folder name a shell would split is quoted, and the site still works from it.
  ToolResult spaced = RunTool({"init", base / "a site & more"});
  ASSERT_EQ(spaced.exitCode, 0) << spaced.err;
  EXPECT_EQ(LastLine(spaced.out), "export MAV_ROOT='" + base.path() + "/a site & more'");
  // The variable gets the bare path here. The quotes in the printed line are for the shell and are
  // not part of the folder's name.
  ToolResult check = RunTool({"check"}, {{"MAV_ROOT", base / "a site & more"}});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

TEST(MavstorageInitFolders, RefusesAFolderThatHoldsSomething) {
  TempFolder base;
  MakeFolders(base / "used");
  WriteFileText(base / "used/notes.txt", "keep me");
  WriteFileText(base / "plain-file", "not a folder");
  // Two kinds of target are refused: a folder that is not empty and a path that is a file.
  // Standard output must stay empty, so that a script can't pick up an export line for a site that
  // was not made.
  for (const std::string& target : {base / "used", base / "plain-file"}) {
    SCOPED_TRACE(target);
    ToolResult run = RunTool({"init", target});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(target), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(ReadFileText(base / "used/notes.txt"), "keep me");
  // The refusal has to come before anything is written, so no part of a site may be left beside
  // the user's file.
  EXPECT_FALSE(PathExists(base / "used/registry"));
  EXPECT_EQ(ReadFileText(base / "plain-file"), "not a folder");
}

class MavstorageCheck : public SiteTest {};

TEST_F(MavstorageCheck, AnswersZeroOnTheSiteAndOneOnceAFolderIsGone) {
  ToolResult present = RunTool({"check"});
  EXPECT_EQ(present.exitCode, 0) << present.out << present.err;
  Json json = RunJson({"check"});
  EXPECT_EQ(json.at("result").get<std::string>(), "0x00000000 S_OK");
  EXPECT_EQ(json.at("missingPaths").size(), 0u);

  // The damage builds up through this test: the folder goes first and the drive link later, so the
  // last check expects both. A reordered step would change the expected counts.
  fs::remove_all(Site() + "/storage/content1");
  ToolResult missing = RunTool({"check"});
  EXPECT_EQ(missing.exitCode, 1) << missing.out << missing.err;
  // The line break in the searched text ends the path, so a longer name that starts the same way
  // would not match.
  EXPECT_NE(missing.out.find("missing: " + Site() + "/storage/content1\n"), std::string::npos) << missing.out;
  json = RunJson({"check"}, 1);
  EXPECT_EQ(json.at("result").get<std::string>(), "0x00000001 S_FALSE");
  ASSERT_EQ(json.at("missingPaths").size(), 1u);
  EXPECT_EQ(json.at("missingPaths").at(0).get<std::string>(), Site() + "/storage/content1");

  // Without its link, drive D: is gone, and so is every location on it.
  fs::remove(Site() + "/dosdevices/d:");
  json = RunJson({"check"}, 1);
  std::set<std::string> paths;
  for (const Json& path : json.at("missingPaths")) paths.insert(path.get<std::string>());
  EXPECT_EQ(paths, (std::set<std::string>{Site() + "/storage/content1", "D:\\Content", "D:"}));
}

TEST_F(MavstorageCheck, ALoopOfSymbolicLinksIsNoMissingFolder) {
  // Drive D: leads back to itself, and a folder's link to itself.
  fs::remove(Site() + "/dosdevices/d:");
  // The first argument is the target and the second the link, and here they are the same path. The
  // old link had to be removed first, since create_symlink fails when the name exists.
  fs::create_symlink(Site() + "/dosdevices/d:", Site() + "/dosdevices/d:");
  fs::remove_all(Site() + "/storage/content1");
  // A relative target is resolved from the folder that holds the link, so "content1" inside
  // storage names the link itself.
  fs::create_symlink("content1", Site() + "/storage/content1");

  ToolResult run = RunTool({"check"});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  // The code is the Win32 error 1921, 0x781 in hexadecimal, in the low 16 bits of a failure
  // HRESULT of the Win32 facility, 0x8007.
  const std::string loop = " (a loop of symbolic links, 0x80070781 HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME))\n";
  for (const std::string& path : {Site() + "/storage/content1", std::string("D:\\Content"), std::string("D:")}) {
    EXPECT_NE(run.out.find("unreachable: " + path + loop), std::string::npos) << run.out;
    // A path in a loop must be reported once, as unreachable, and not as missing too.
    EXPECT_EQ(run.out.find("missing: " + path + "\n"), std::string::npos) << run.out;
  }
  EXPECT_NE(run.out.find("3 of 4 storage locations are missing or cannot be reached\n"), std::string::npos) << run.out;

  // The JSON lists them as before: every path that is not there to be used.
  Json json = RunJson({"check"}, 1);
  EXPECT_EQ(json.at("missingPaths").size(), 3u);
}

class MavstorageLocations : public SiteTest {};

TEST_F(MavstorageLocations, ABrokenSettingsDocumentIsAFailureWithItsResult) {
  // Recorder is still open when MAV is closed, so the document is not well-formed XML.
  WriteFileText(Site() + "/config/MAV.XML", "<MAV><Recorder></MAV>");
  ToolResult run = RunTool({"locations", "--json"});
  EXPECT_EQ(run.exitCode, 3);
  Json json = ParseJson(run.out);
  const std::string& result = json.at("result").get<std::string>();
  // "0x" and eight digits make ten characters, and a symbolic name may follow. The exact code is
  // left open: a leading 8 means the severity bit is set, which marks a failure.
  EXPECT_GE(result.size(), 10u);
  EXPECT_EQ(result.compare(0, 3, "0x8"), 0) << result;
  // The locations key stays in the answer on failure, as an empty list, so a script can read it
  // without checking for it first.
  EXPECT_EQ(json.at("locations").size(), 0u);
  EXPECT_NE(run.err.find(result), std::string::npos) << run.err;
  // The settings component's diagnostic line names the file: the person running the command
  // sees it, and it is in the site's video log as well.
  const std::string file = Site() + "/config/MAV.XML";
  EXPECT_NE(run.err.find("mavstorage: log: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(file), std::string::npos) << run.err;
  EXPECT_NE(ReadFileText(Site() + "/logs/cvxVideo.log").find(file), std::string::npos);
  // A failure to read the settings is 3, which keeps it apart from the 1 that check gives for a
  // missing folder.
  EXPECT_EQ(RunTool({"check"}).exitCode, 3);
}

TEST_F(MavstorageLocations, ShowsABarOfTheVolumeForEveryLocation) {
  // The bar is the volume's used share in 20 cells, '#' used and '.' free.
  const std::regex bar(R"(\[(#*)(\.*)\] +(\d+)% of \d)");
  const Json listed = RunJson({"locations"});
  ToolResult text = RunTool({"locations"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  for (const Json& location : listed.at("locations")) {
    const std::string& path = location.at("path").get<std::string>();
    SCOPED_TRACE(path);
    std::string line;
    std::istringstream lines(text.out);
    // The two spaces on each side of the path keep "D:" from matching the line of "D:\Content". If
    // no line matches, `line` stays empty and the regex assertion below fails.
    for (std::string candidate; std::getline(lines, candidate);)
      if (candidate.find("  " + path + "  ") != std::string::npos) line = candidate;
    std::smatch parts;
    ASSERT_TRUE(std::regex_search(line, parts, bar)) << text.out;
    EXPECT_EQ(parts[1].length() + parts[2].length(), 20);
    // Each of the 20 cells stands for 5 percent, and the check allows one cell of difference: 7
    // cells are 35 percent and accept 30 to 40.
    const int percent = std::stoi(parts[3]);
    EXPECT_LE(percent, 100);
    // The cells show the same share as the percentage, to the nearest cell.
    EXPECT_LE(std::abs(static_cast<int>(parts[1].length()) * 5 - percent), 5) << line;
  }
  EXPECT_NE(text.out.find("'#' used and '.' free"), std::string::npos) << "the legend\n" << text.out;

  // A drive that is gone has no bar to show, and the answer says a location is not there.
  fs::remove(Site() + "/dosdevices/d:");
  // The listing is still printed when a location is gone, but the exit code changes from 0 to 1.
  ToolResult gone = RunTool({"locations"});
  ASSERT_EQ(gone.exitCode, 1) << gone.err;
  std::istringstream lines(gone.out);
  size_t unreadable = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.find("[     unreadable     ]") != std::string::npos) ++unreadable;
  // The index folder and content1 are not on the drive, so they keep their bars.
  EXPECT_EQ(unreadable, 2u) << "D:\\Content and D:\n" << gone.out;
}

TEST(MavstorageWithoutComponents, LocationsAndCheckAnswerClassNotRegistered) {
  TempFolder root;
  // Both commands need the components, so each has to give the same code in the JSON and on
  // standard error.
  for (const char* command : {"locations", "check"}) {
    SCOPED_TRACE(command);
    ToolResult run = RunTool({command, "--json"}, {{"MAV_ROOT", root.path()}});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(ParseJson(run.out).at("result").get<std::string>(), "0x80040154 REGDB_E_CLASSNOTREG");
    EXPECT_NE(run.err.find("0x80040154 REGDB_E_CLASSNOTREG"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace mav::test
