// mavstorage setup on real machine state roots in temporary folders: a new root, a second
// run that finds everything, a settings folder given with --config, and an installed tree
// that has moved under the registrations.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "ParsedJson.h"
#include "ToolRun.h"
#include "support/TmpfsVolume.h"

namespace mav::test {
namespace {

using mav::test::Json;
using mav::test::ParseJson;

namespace fs = std::filesystem;

const std::string kBuildTree = fs::path(MAV_MAVSTORAGE_PATH).parent_path().parent_path().string();
const char* const kComponentLibraries[] = {"libMavDBClient.so", "libMavSettings.so", "libMavSrvObjTracker.so",
                                           "libMavStorageMgr.so"};

// A recorder's settings with one index and one content location below folder.
std::string SettingsDocument(const std::string& folder) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MAV>\n  <Recorder name=\"Real site\">\n"
         "    <StorageFolder>Video</StorageFolder>\n    <LeaveSpaceFree>100</LeaveSpaceFree>\n"
         "    <IndexLocations><Location>" +
         folder + "/index</Location></IndexLocations>\n    <ContentLocations><Location>" + folder +
         "/content</Location></ContentLocations>\n  </Recorder>\n  <Channels>\n    <Channel id=\"1\" name=\"Gate\"/>\n"
         "  </Channels>\n</MAV>\n";
}

// The state of each part setup printed, by part.
std::map<std::string, std::string> States(const Json& report) {
  std::map<std::string, std::string> states;
  for (const Json& part : report.at("parts"))
    states[part.at("part").get<std::string>()] = part.at("state").get<std::string>();
  return states;
}

const Json* Part(const Json& report, const std::string& name) {
  for (const Json& part : report.at("parts"))
    if (part.at("part").get<std::string>() == name) return &part;
  return nullptr;
}

std::string RegistryString(const std::string& key, const std::string& name) {
  ToolResult run = RunTool({"reg", "query", key, name, "--json"});
  EXPECT_EQ(run.exitCode, 0) << key << " " << name << ": " << run.err;
  return run.exitCode == 0 ? ParseJson(run.out).at("values").at(0).at("data").get<std::string>() : std::string();
}

// A machine state root that does not exist yet, beside the folders a site needs.
class SetupCommand : public ::testing::Test {
 protected:
  std::string Root() const { return m_base / "machine"; }
  const TempFolder& Base() const { return m_base; }

  // A settings folder whose MAV.XML names locations that exist.
  std::string MakeSettingsFolder(const std::string& name) {
    const std::string config = m_base / name;
    MakeFolders(config);
    MakeFolders(m_base / "disk/index/Video");
    MakeFolders(m_base / "disk/content/Video");
    WriteFileText(config + "/MAV.XML", SettingsDocument(m_base / "disk"));
    return config;
  }

  static Json Setup(std::vector<std::string> words = {}, int expectedExit = 0) {
    words.insert(words.begin(), "setup");
    words.push_back("--json");
    ToolResult run = RunTool(words);
    EXPECT_EQ(run.exitCode, expectedExit) << run.out << run.err;
    return ParseJson(run.out);
  }

 private:
  TempFolder m_base;
  ScopedEnv m_root{"MAV_ROOT", (m_base / "machine").c_str()};
};

TEST_F(SetupCommand, MakesARealSiteAndFindsItAllOnTheNextRun) {
  const Json made = Setup();
  EXPECT_EQ(made.at("root").get<std::string>(), Root());
  EXPECT_EQ(made.at("result").get<std::string>(), "0x00000000 S_OK");
  const std::map<std::string, std::string> states = States(made);
  for (const char* part :
       {"root", "drive links", "log folder", "LogFilePath", "InstallPath", "config folder", "ConfigPath", "database"})
    EXPECT_EQ(states.count(part) ? states.at(part) : "absent", "made") << part;
  for (const char* library : kComponentLibraries) EXPECT_EQ(states.at(library), "made") << library;
  EXPECT_EQ(states.count("settings"), 0u) << "there is no MAV.XML yet";
  ASSERT_GE(made.at("next").size(), 1u);
  EXPECT_NE(made.at("next").at(0).get<std::string>().find(Root() + "/config/MAV.XML"), std::string::npos);

  // What the module and the components read.
  EXPECT_EQ(RegistryString("HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4", "ConfigPath"), Root() + "/config/");
  EXPECT_EQ(RegistryString("HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4", "InstallPath"), kBuildTree + "/");
  EXPECT_EQ(RegistryString("HKLM\\SOFTWARE\\Corvex\\Gatehold", "LogFilePath"), Root() + "/logs/");
  EXPECT_TRUE(fs::is_directory(Root() + "/dosdevices"));
  ToolResult files = RunTool({"db", "list", "--json"});
  ASSERT_EQ(files.exitCode, 0) << files.err;
  EXPECT_EQ(ParseJson(files.out).at("databasePath").get<std::string>(), Root() + "/config/MavVideo.db");
  EXPECT_EQ(ParseJson(files.out).at("files").size(), 0u);

  // The folders are found through the values that name them.
  const Json again = Setup();
  std::map<std::string, std::string> found = States(made);
  for (auto& [part, state] : found) state = "found";
  found.erase("log folder");
  found.erase("config folder");
  EXPECT_EQ(States(again), found);

  // The text form says the same.
  ToolResult text = RunTool({"setup"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out.rfind("machine state " + Root() + ":\n", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("  found  ConfigPath"), std::string::npos) << text.out;
}

TEST_F(SetupCommand, TakesTheFolderOfAnExistingSettingsFileAndTheSiteWorks) {
  const std::string config = MakeSettingsFolder("etc");
  const Json report = Setup({"--config", config});
  EXPECT_EQ(States(report).at("ConfigPath"), "made");
  EXPECT_EQ(States(report).at("settings"), "found");
  EXPECT_EQ(States(report).count("config folder"), 0u);
  EXPECT_EQ(RegistryString("HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4", "ConfigPath"), config + "/");

  ToolResult check = RunTool({"check"});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  ToolResult locations = RunTool({"locations", "--json"});
  ASSERT_EQ(locations.exitCode, 0) << locations.err;
  EXPECT_EQ(ParseJson(locations.out).at("locations").size(), 2u);

  // Without --config the next run keeps the folder; another one given moves ConfigPath to it.
  EXPECT_EQ(States(Setup()).at("ConfigPath"), "found");
  const std::string other = MakeSettingsFolder("etc2");
  const Json moved = Setup({"--config", other});
  ASSERT_NE(Part(moved, "ConfigPath"), nullptr);
  EXPECT_EQ((*Part(moved, "ConfigPath")).at("state").get<std::string>(), "repaired");
  EXPECT_EQ((*Part(moved, "ConfigPath")).at("was").get<std::string>(), config + "/");
}

// The drives the settings name are found through their links, and those without one are left
// to the administrator with the command that links them.
TEST_F(SetupCommand, NamesTheDrivesOfTheSettingsThatHaveNoLinkYet) {
  const std::string config = MakeSettingsFolder("etc");
  const std::string settings = ReadFileText(config + "/MAV.XML");
  WriteFileText(config + "/MAV.XML",
                settings.substr(0, settings.find("    <IndexLocations>")) +
                    "    <DriveLetters>D</DriveLetters>\n    <ContentLocations><Location>E:\\Video</Location>"
                    "</ContentLocations>\n" +
                    settings.substr(settings.find("  </Recorder>")));
  MakeFolders(Base() / "disk1");
  // A link in another machine state counts for nothing here.
  ASSERT_EQ(RunTool({"drive", "add", "D:", Base() / "disk1"}, {{"MAV_ROOT", Base().path()}}).exitCode, 0);
  Json report = Setup({"--config", config});
  EXPECT_EQ(Part(report, "drive D:"), nullptr);

  ASSERT_EQ(RunTool({"drive", "add", "D:", Base() / "disk1"}).exitCode, 0);
  report = Setup();
  ASSERT_NE(Part(report, "drive D:"), nullptr);
  EXPECT_EQ((*Part(report, "drive D:")).at("state").get<std::string>(), "found");
  EXPECT_EQ((*Part(report, "drive D:")).at("detail").get<std::string>(), Base() / "disk1");
  EXPECT_EQ(Part(report, "drive E:"), nullptr);
  std::string next;
  for (const Json& step : report.at("next")) next += step.get<std::string>() + "\n";
  EXPECT_NE(next.find("mavstorage drive add E: FOLDER"), std::string::npos) << next;
  EXPECT_EQ(next.find("drive add D:"), std::string::npos) << next;

  fs::remove(Base() / "disk1");
  report = Setup();
  next.clear();
  for (const Json& step : report.at("next")) next += step.get<std::string>() + "\n";
  EXPECT_NE(next.find("drive D: links to " + Base() / "disk1" + ", which is not there"), std::string::npos) << next;
}

// Each location on a disk of its own that no claim covers is a next step with the command
// that claims it; one claim for a drive and the locations on it, none for a location on the
// disk beneath, and none once a claim covers it.
TEST_F(SetupCommand, NamesTheLocationsOnDisksOfTheirOwnThatNoClaimCovers) {
  if (ChildRole() == "mounted") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    const std::string disk = Base() / "disk", drive = Base() / "disk-d";
    ASSERT_EQ(MountTmpfs(disk, 16 * 1048576ull), "");
    ASSERT_EQ(MountTmpfs(drive, 16 * 1048576ull), "");
    const std::string config = MakeSettingsFolder("etc");
    MakeFolders(drive + "/Index");
    MakeFolders(Base() / "plain");
    const std::string settings = ReadFileText(config + "/MAV.XML");
    WriteFileText(config + "/MAV.XML",
                  settings.substr(0, settings.find("    <IndexLocations>")) +
                      "    <DriveLetters>D</DriveLetters>\n    <IndexLocations><Location>D:\\Index</Location>"
                      "</IndexLocations>\n    <ContentLocations><Location>" +
                      disk + "/content</Location><Location>" + Base() / "plain" + "</Location></ContentLocations>\n" +
                      settings.substr(settings.find("  </Recorder>")));
    Setup({"--config", config});
    ToolResult add = RunTool({"drive", "add", "D:", drive, "--no-claim"});
    ASSERT_EQ(add.exitCode, 0) << add.err;

    auto claimSteps = [] {
      std::vector<std::string> steps;
      const Json report = Setup();  // kept: the loop walks a part of it
      for (const Json& step : report.at("next"))
        if (step.get<std::string>().find("claim the volume") == 0) steps.push_back(step.get<std::string>());
      return steps;
    };
    const std::string why = ", a disk of its own, so that it is not taken for room while it is not mounted: ";
    EXPECT_EQ(claimSteps(),
              (std::vector<std::string>{
                  "claim the volume of " + disk + "/content" + why + "mavstorage volume claim " + disk + "/content",
                  "claim the volume of D: and D:\\Index" + why + "mavstorage volume claim D:",
              }));
    ASSERT_EQ(RunTool({"volume", "claim", "D:"}).exitCode, 0);
    ASSERT_EQ(RunTool({"volume", "claim", disk + "/content"}).exitCode, 0);
    EXPECT_EQ(claimSteps(), std::vector<std::string>{});
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

// A settings folder that will not do is named with the reason, and leaves ConfigPath as it was;
// one that is not there at all leaves no machine state behind.
TEST_F(SetupCommand, RefusesASettingsFolderThatWillNotLoad) {
  MakeFolders(Base() / "empty");
  MakeFolders(Base() / "broken");
  WriteFileText(Base() / "broken/MAV.XML", "<MAV><Recorder>");
  MakeFolders(Base() / "folder/MAV.XML");
  const struct {
    std::string folder;
    std::string why;    // a part of standard error
    bool checkedFirst;  // refused before anything is made
  } cases[] = {
      {Base() / "missing", "no such folder", true},
      {Base() / "empty", "no MAV.XML in " + Base() / "empty", true},
      {Base() / "folder", "no MAV.XML in", true},
      {Base() / "broken", "not well-formed XML", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    ToolResult run = RunTool({"setup", "--config", c.folder});
    EXPECT_EQ(run.exitCode, 3) << run.out;
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.folder), std::string::npos) << run.err;
    EXPECT_EQ(PathExists(Root()), !c.checkedFirst);
    if (c.checkedFirst) {
      EXPECT_EQ(run.out, "") << "nothing was made";
      continue;
    }
    ToolResult config = RunTool({"reg", "query", "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4", "ConfigPath"});
    EXPECT_EQ(config.exitCode, 1) << "ConfigPath is not set: " << config.out;
  }

  // A MAV.XML that ConfigPath already names is checked on every run.
  ASSERT_EQ(RunTool({"setup"}).exitCode, 0);
  WriteFileText(Root() + "/config/MAV.XML", "not xml");
  ToolResult run = RunTool({"setup"});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(run.err.find(Root() + "/config/MAV.XML"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("failed"), std::string::npos) << run.out;
}

TEST_F(SetupCommand, RepairsEveryRegistrationAfterTheInstalledTreeHasMoved) {
  // An installed tree of its own: the program and the component libraries, copied from the build.
  const std::string before = Base() / "opt-old", after = Base() / "opt-new";
  MakeFolders(before + "/bin");
  MakeFolders(before + "/lib");
  fs::copy_file(MAV_MAVSTORAGE_PATH, before + "/bin/mavstorage");
  for (const char* library : kComponentLibraries)
    fs::copy_file(kBuildTree + "/lib/" + library, before + "/lib/" + library);
  const std::string config = MakeSettingsFolder("etc");
  ToolResult first = RunProgram(before + "/bin/mavstorage", {"setup", "--config", config});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_EQ(RunTool({"locations"}).exitCode, 0);

  fs::rename(before, after);
  ToolResult broken = RunProgram(after + "/bin/mavstorage", {"locations"});
  EXPECT_EQ(broken.exitCode, 3);
  for (const std::string& part : {std::string("CO_E_DLLNOTFOUND"), before + "/lib/libMavStorageMgr.so",
                                  std::string("cannot open shared object file"), std::string("'mavstorage setup'")})
    EXPECT_NE(broken.err.find(part), std::string::npos) << part << "\n" << broken.err;

  ToolResult repair = RunProgram(after + "/bin/mavstorage", {"setup", "--json"});
  ASSERT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  const Json report = ParseJson(repair.out);
  for (const char* library : kComponentLibraries) {
    SCOPED_TRACE(library);
    const Json* part = Part(report, library);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ((*part).at("state").get<std::string>(), "repaired");
    EXPECT_EQ((*part).at("was").get<std::string>(), before + "/lib/" + library);
  }
  EXPECT_EQ((*Part(report, "InstallPath")).at("was").get<std::string>(), before + "/");
  EXPECT_EQ(States(report).at("ConfigPath"), "found");

  ToolResult locations = RunProgram(after + "/bin/mavstorage", {"locations"});
  EXPECT_EQ(locations.exitCode, 0) << locations.err;
  const Json server = ParseJson(
      RunTool({"reg", "query", "HKCR\\CLSID\\{63BF0DED-794B-49CF-86D0-47F3973D1AD0}\\InprocServer32", "@", "--json"})
          .out);
  EXPECT_EQ(server.at("values").at(0).at("data").get<std::string>(), after + "/lib/libMavSettings.so");

  // A component the module opens is named through the module's failure as well.
  fs::rename(after + "/lib/libMavSettings.so", after + "/lib/libMavSettings.so.gone");
  ToolResult missing = RunProgram(after + "/bin/mavstorage", {"check"});
  EXPECT_EQ(missing.exitCode, 3);
  for (const std::string& part :
       {std::string("Initialize: 0x800401f8 CO_E_DLLNOTFOUND"), "the loader: " + after + "/lib/libMavSettings.so: "})
    EXPECT_NE(missing.err.find(part), std::string::npos) << part << "\n" << missing.err;
}

// Only setup and init make a machine state root: every other command names the one that is
// missing and how to make it, and leaves it missing.
TEST(MissingMachineState, EveryCommandNamesTheRootAndTheCommandThatMakesIt) {
  TempFolder base;
  WriteFileText(base / "plain-file", "");
  const std::vector<std::vector<std::string>> commands = {
      {"locations"},
      {"check"},
      {"stats", "D:"},
      {"index"},
      {"db", "list"},
      {"reg", "query", "HKLM\\SOFTWARE"},
      {"reg", "set", "HKLM\\SOFTWARE\\X", "name", "--data", "x"},
      {"reg", "delete", "HKLM\\SOFTWARE\\X"},
      {"register"},
      {"unregister", "--user"},
      {"volume", "claim", base.path()},
      {"volume", "list"},
      {"migration", "plan"},
      {"drive", "add", "D:", base.path()},
      {"drive", "list"},
      {"drive", "remove", "D:"},
  };
  for (const auto& [root, problem] : {std::pair<std::string, std::string>{base / "mistyped", "no machine state at "},
                                      {base / "plain-file", "the machine state root "}}) {
    for (const auto& words : commands) {
      SCOPED_TRACE(root + ": " + words.at(0) + (words.size() > 1 ? " " + words.at(1) : ""));
      ToolResult run = RunTool(words, {{"MAV_ROOT", root}});
      EXPECT_EQ(run.exitCode, 3);
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find(problem + root), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("run 'mavstorage setup' (or set MAV_ROOT)"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("REGDB_E_CLASSNOTREG"), std::string::npos) << run.err;
    }
  }
  EXPECT_FALSE(PathExists(base / "mistyped"));
  EXPECT_EQ(ReadFileText(base / "plain-file"), "");
}

}  // namespace
}  // namespace mav::test
