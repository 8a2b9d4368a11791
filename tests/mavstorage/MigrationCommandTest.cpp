// mavstorage migration on sample sites: the plan and the check of the real migration
// manager, the stored layout that commit writes to the registry, and layouts given by set.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "SiteTest.h"
#include "support/TmpfsVolume.h"

namespace mav::test {
namespace {

namespace fs = std::filesystem;

constexpr char kStorageConfig[] = "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4\\StorageConfig";

struct Planned {
  std::string path;
  int64_t type;
  bool operator==(const Planned& other) const { return path == other.path && type == other.type; }
};

std::ostream& operator<<(std::ostream& out, const Planned& planned) {
  return out << "(" << planned.path << ", " << planned.type << ")";
}

std::vector<Planned> MigrationLocations(const Json& plan) {
  std::vector<Planned> locations;
  for (const Json& location : plan.at("migrationLocations")) {
    // plan and check count what must leave each location; the other commands name it only.
    const std::vector<std::string> keys = Keys(location);
    EXPECT_TRUE(keys == (std::vector<std::string>{"path", "type"}) ||
                keys ==
                    (std::vector<std::string>{"path", "type", "counted", "files", "bytes", "passedOver", "walkError"}))
        << location.dump();
    locations.push_back({location.at("path").get<std::string>(), location.at("type").get<int64_t>()});
  }
  return locations;
}

class MavstorageMigration : public SiteTest {
 protected:
  std::string Index() const { return Site() + "/storage/index"; }
  std::string Content1() const { return Site() + "/storage/content1"; }

  // The values of the stored layout's key, numbers written out.
  static std::map<std::string, std::string> StoredLayout() {
    const Json key = RunJson({"reg", "query", kStorageConfig});
    std::map<std::string, std::string> values;
    for (const Json& value : key.at("values")) {
      const Json& data = value.at("data");
      values[value.at("name").get<std::string>()] =
          data.is_number() ? std::to_string(data.get<uint64_t>()) : data.get<std::string>();
    }
    return values;
  }

  // The site's layout as the stored one.
  static void Commit() {
    ToolResult commit = RunTool({"migration", "commit", "--yes"});
    ASSERT_EQ(commit.exitCode, 0) << commit.err;
  }

  // The site's settings without index locations: every content location then holds both kinds.
  void DropIndexLocations() { EditSettings(R"(\s*<IndexLocations>[\s\S]*?</IndexLocations>)", ""); }
};

TEST_F(MavstorageMigration, AFreshSiteHasNothingToMoveAndNothingIsWritten) {
  const std::vector<std::string> reportKeys = {"migrationType", "migrationLocations",   "toMove",        "storedLayout",
                                               "newLayout",     "storageFolderChanged", "layoutChanges", "staying",
                                               "checkCoverage"};
  Json plan = RunJson({"migration", "plan"});
  std::vector<std::string> planKeys = {"version", "result"};
  planKeys.insert(planKeys.end(), reportKeys.begin(), reportKeys.end());
  EXPECT_EQ(Keys(plan), planKeys);
  EXPECT_EQ(plan.at("migrationType").get<int64_t>(), 0);
  EXPECT_EQ(plan.at("migrationLocations").size(), 0u);

  ToolResult text = RunTool({"migration", "plan"});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out.rfind("migration type:      0 MigrationTypeNone\n", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("migration locations: 0\n"), std::string::npos) << text.out;

  Json check = RunJson({"migration", "check"});
  std::vector<std::string> checkKeys = {"version", "result", "messageCode", "message"};
  checkKeys.insert(checkKeys.end(), reportKeys.begin(), reportKeys.end());
  EXPECT_EQ(Keys(check), checkKeys);
  EXPECT_EQ(check.at("result").get<std::string>(), "0x00000000 S_OK");
  EXPECT_EQ(check.at("messageCode").get<int64_t>(), 0);
  EXPECT_EQ(check.at("message").get<std::string>(), "");
  ToolResult checked = RunTool({"migration", "check"});
  EXPECT_EQ(checked.exitCode, 0) << checked.err;
  EXPECT_EQ(checked.out.rfind("migration type:      0 MigrationTypeNone\n", 0), 0u) << checked.out;
  const std::string verdict = "\n\nfeasibility: 0 FeasibilityOk\nthe migration can be carried out\n";
  EXPECT_EQ(checked.out.substr(checked.out.size() - verdict.size()), verdict) << checked.out;
  EXPECT_EQ(checked.err, "") << "no progress line where standard error is not a terminal";

  EXPECT_TRUE(StoredLayout().empty());
}

TEST_F(MavstorageMigration, ReloadAdoptsTheSettingsLayoutInMemoryOnly) {
  // The settings layout stands in for the empty stored one and the new layout is emptied, so
  // the storage folder the settings name counts as changed.
  Json reloaded = RunJson({"migration", "reload"});
  EXPECT_EQ(reloaded.at("migrationType").get<int64_t>(), 1);
  EXPECT_EQ(reloaded.at("migrationLocations").size(), 0u);
  ToolResult text = RunTool({"migration", "reload"});
  EXPECT_NE(text.out.find("1 MigrationTypeFolderChanged"), std::string::npos) << text.out;
  EXPECT_TRUE(StoredLayout().empty()) << "reload writes nothing";
  EXPECT_EQ(RunJson({"migration", "plan"}).at("migrationType").get<int64_t>(), 0);
}

TEST_F(MavstorageMigration, CommitStoresTheSettingsLayout) {
  Json committed = RunJson({"migration", "commit", "--yes"});
  EXPECT_EQ(Keys(committed), (std::vector<std::string>{"version", "result", "migrationType", "migrationLocations"}));
  EXPECT_EQ(committed.at("migrationType").get<int64_t>(), 0);
  EXPECT_EQ(committed.at("migrationLocations").size(), 0u);

  const std::map<std::string, std::string> expected = {
      {"StorageFolder", "Video"}, {"LeaveSpaceFree", "2048"},   {"IndexLocation0", Index()},
      {"Location0", Content1()},  {"Location1", "D:\\Content"}, {"Location2", "D:"},
  };
  EXPECT_EQ(StoredLayout(), expected);

  // Stored and settings layouts now agree, and committing again changes nothing.
  EXPECT_EQ(RunJson({"migration", "plan"}).at("migrationType").get<int64_t>(), 0);
  Json check = RunJson({"migration", "check"});
  EXPECT_EQ(check.at("messageCode").get<int64_t>(), 0);
  ToolResult again = RunTool({"migration", "commit", "--yes"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out.rfind("migration type:      0 MigrationTypeNone\n", 0), 0u) << again.out;
  EXPECT_EQ(StoredLayout(), expected);

  // A new settings layout is what the next commit stores; until then it is the plan.
  DropIndexLocations();
  Json plan = RunJson({"migration", "plan"});
  EXPECT_EQ(plan.at("migrationType").get<int64_t>(), 3) << "index files leave the index-only location";
  EXPECT_EQ(MigrationLocations(plan), (std::vector<Planned>{{Index(), 2}}));
  EXPECT_EQ(StoredLayout(), expected);
  Commit();
  EXPECT_EQ(StoredLayout(), (std::map<std::string, std::string>{{"StorageFolder", "Video"},
                                                                {"LeaveSpaceFree", "2048"},
                                                                {"Location0", Content1()},
                                                                {"Location1", "D:\\Content"},
                                                                {"Location2", "D:"}}));
}

TEST_F(MavstorageMigration, SetPlansTheLayoutGivenAgainstTheStoredOne) {
  DropIndexLocations();
  Commit();
  const auto stored = StoredLayout();
  const std::string newIndex = Site() + "/storage/newindex";
  MakeFolders(newIndex);

  // A new index-only location: the index files leave every stored location, which stays a
  // content location.
  const std::vector<std::string> split = {"migration",       "set",           "Video", "0", newIndex + ":2",
                                          Content1() + ":1", "D:\\Content:1", "D::1"};
  Json plan = RunJson(split);
  EXPECT_EQ(Keys(plan), (std::vector<std::string>{"version", "result", "migrationType", "migrationLocations"}));
  EXPECT_EQ(plan.at("migrationType").get<int64_t>(), 2);
  EXPECT_EQ(MigrationLocations(plan), (std::vector<Planned>{{Content1(), 2}, {"D:\\Content", 2}, {"D:", 2}}));

  ToolResult text = RunTool(split);
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out.rfind("migration type:      2 MigrationTypeIndexSplit\n", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("migration locations: 3\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  2     index files  D:\\Content\n"), std::string::npos) << text.out;

  // The content locations hold no index files, so nothing needs room: feasible.
  std::vector<std::string> checked = split;
  checked.push_back("--check");
  Json verdict = RunJson(checked);
  EXPECT_EQ(Keys(verdict), (std::vector<std::string>{"version", "result", "migrationType", "migrationLocations",
                                                     "messageCode", "message"}));
  EXPECT_EQ(verdict.at("migrationType").get<int64_t>(), 2);
  EXPECT_EQ(verdict.at("result").get<std::string>(), "0x00000000 S_OK");
  EXPECT_EQ(verdict.at("messageCode").get<int64_t>(), 0);
  EXPECT_EQ(verdict.at("message").get<std::string>(), "");

  // A storage folder below a location that cannot be walked fails the measurement.
  fs::remove_all(Content1() + "/Video");
  verdict = RunJson(checked, 1);
  EXPECT_EQ(verdict.at("messageCode").get<int64_t>(), 2);
  EXPECT_EQ(verdict.at("message").get<std::string>(), "One or more source folders cannot be accessed.");

  // Another folder is a changed folder, compared exactly; no locations at all leave the
  // index files of every stored location without a place.
  EXPECT_EQ(RunJson({"migration", "set", "video", "0", Content1() + ":3"}).at("migrationType").get<int64_t>(), 1);
  EXPECT_EQ(RunJson({"migration", "set", "", "0", Content1() + ":3"}).at("migrationType").get<int64_t>(), 1);
  Json none = RunJson({"migration", "set", "Video", "0"});
  EXPECT_EQ(none.at("migrationType").get<int64_t>(), 5);
  EXPECT_EQ(MigrationLocations(none), (std::vector<Planned>{{Content1(), 2}, {"D:\\Content", 2}, {"D:", 2}}));
  EXPECT_EQ(StoredLayout(), stored) << "set writes nothing";
}

TEST_F(MavstorageMigration, AnUnreachableTargetIsANegativeVerdict) {
  Commit();
  Json verdict = RunJson({"migration", "set", "Video", "0", "Q::3", "--check"}, 1);
  EXPECT_EQ(verdict.at("result").get<std::string>(), "0x00000000 S_OK");
  EXPECT_EQ(verdict.at("messageCode").get<int64_t>(), 5);
  EXPECT_EQ(verdict.at("message").get<std::string>(), "Target storage location Q: is inaccessible.");
  EXPECT_EQ(verdict.at("migrationType").get<int64_t>(), 3);
  EXPECT_EQ(MigrationLocations(verdict), (std::vector<Planned>{{Index(), 2}}));

  ToolResult text = RunTool({"migration", "set", "Video", "0", "Q::3", "--check"});
  EXPECT_EQ(text.exitCode, 1) << text.err;
  EXPECT_NE(text.out.find("\nfeasibility: 5 TargetLocationInaccessible\n"
                          "message:     Target storage location Q: is inaccessible.\n"),
            std::string::npos)
      << text.out;
}

// Real volumes: a small tmpfs offers less than the reserve the settings keep free (2048 MB),
// so nothing fits on it, against the recordings init made.
TEST_F(MavstorageMigration, TheCheckWeighsTheRecordingsToMoveAgainstTheNewLocations) {
  if (ChildRole() == "mounted") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    const std::string small = Site() + "/small";
    ASSERT_EQ(MountTmpfs(small, 64 * 1048576ull), "");
    MakeFolders(small + "/index");
    MakeFolders(small + "/content");

    // The three event index files of 4, 8 and 12 MiB leave the index location.
    Commit();
    Json index = RunJson({"migration", "set", "Video", "2048", small + "/index:2", Content1() + ":1", "D:\\Content:1",
                          "D::1", "--check"},
                         1);
    EXPECT_EQ(index.at("migrationType").get<int64_t>(), 3);
    EXPECT_EQ(index.at("messageCode").get<int64_t>(), 8);
    EXPECT_EQ(index.at("message").get<std::string>(),
              "Insufficient index file storage space is available; 0.02 GB needed, 0.00 GB available.");

    // Everything leaves the shared locations: three times 256, 512 and 768 MiB of content.
    DropIndexLocations();
    Commit();
    Json content =
        RunJson({"migration", "set", "Video", "2048", small + "/index:2", small + "/content:1", "--check"}, 1);
    EXPECT_EQ(content.at("migrationType").get<int64_t>(), 2);
    EXPECT_EQ(MigrationLocations(content).size(), 6u);
    EXPECT_EQ(content.at("messageCode").get<int64_t>(), 9);
    EXPECT_EQ(content.at("message").get<std::string>(),
              "Insufficient content file storage space is available; 4.50 GB needed, 0.00 GB available.");
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

TEST_F(MavstorageMigration, AFailureExitsThreeAndStillPrintsTheJson) {
  // Settings that cannot be read fail Initialize, before anything is written.
  Commit();
  const auto stored = StoredLayout();
  WriteFileText(Site() + "/config/MAV.XML", "<MAV><Recorder>");
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"migration", "plan"},
                                             {"migration", "reload"},
                                             {"migration", "commit", "--yes"},
                                             {"migration", "set", "Video", "0", "D::3"}}) {
    SCOPED_TRACE(words[1]);
    Json failed = RunJson(words, 3);
    EXPECT_EQ(Keys(failed), (std::vector<std::string>{"version", "result", "migrationType", "migrationLocations"}));
    EXPECT_EQ(failed.at("result").get<std::string>(), "0x800705b9 HRESULT_FROM_WIN32(ERROR_XML_PARSE_ERROR)");
    EXPECT_EQ(failed.at("migrationLocations").size(), 0u);
    ToolResult text = RunTool(words);
    EXPECT_EQ(text.exitCode, 3);
    EXPECT_EQ(text.out, "");
    EXPECT_NE(text.err.find("mavstorage migration " + words[1] +
                            ": Initialize: 0x800705b9 HRESULT_FROM_WIN32(ERROR_XML_PARSE_ERROR)\n"),
              std::string::npos)
        << text.err;
  }
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"migration", "check"}, {"migration", "set", "Video", "0", "D::3", "--check"}}) {
    SCOPED_TRACE(words[1]);
    Json failed = RunJson(words, 3);
    EXPECT_EQ(failed.at("result").get<std::string>(), "0x800705b9 HRESULT_FROM_WIN32(ERROR_XML_PARSE_ERROR)");
    EXPECT_EQ(failed.at("messageCode").get<int64_t>(), -1);
    EXPECT_EQ(failed.at("message").get<std::string>(), "");
  }
  EXPECT_EQ(StoredLayout(), stored) << "a failed commit leaves the stored layout alone";

  // Without the module registered, the manager cannot be made.
  TempFolder root;
  ToolResult bare = RunTool({"migration", "plan", "--json"}, {{"MAV_ROOT", root.path()}});
  EXPECT_EQ(bare.exitCode, 3);
  EXPECT_EQ(ParseJson(bare.out).at("result").get<std::string>(), "0x80040154 REGDB_E_CLASSNOTREG");
  EXPECT_NE(bare.err.find("creating the migration manager: 0x80040154 REGDB_E_CLASSNOTREG"), std::string::npos)
      << bare.err;
}

// The read takes a path of at most 259 units: a settings location one longer would be stored
// and then read back as the end of its list, so the commit refuses it and writes nothing.
TEST_F(MavstorageMigration, CommitRefusesALocationTheStoredLayoutCouldNotHold) {
  Commit();
  const std::string base = Site() + "/storage/";
  auto storedPaths = [] {
    std::vector<std::string> paths;
    for (const auto& [name, data] : StoredLayout())
      if (name.rfind("Location", 0) == 0) paths.push_back(data);
    return paths;
  };
  for (const size_t length : {259u, 260u}) {
    SCOPED_TRACE(length);
    const std::string location = base + std::string(length - base.size(), 'x');
    MakeFolders(location);
    EditSettings(R"(<Location>[^<]*(xxx|D:\\Content)</Location>)", "<Location>" + location + "</Location>");
    const auto stored = StoredLayout();
    ToolResult commit = RunTool({"migration", "commit", "--yes"});
    if (length == 259) {
      EXPECT_EQ(commit.exitCode, 0) << commit.err;
      const auto paths = storedPaths();
      EXPECT_NE(std::find(paths.begin(), paths.end(), location), paths.end());
      EXPECT_EQ(RunJson({"migration", "plan"}).at("migrationType").get<int64_t>(), 0) << "read back whole";
      continue;
    }
    EXPECT_EQ(commit.exitCode, 3);
    EXPECT_EQ(commit.out, "");
    EXPECT_NE(commit.err.find("mavstorage migration commit: CommitConfig (the settings layout): 0x800700ce "
                              "HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)\n"),
              std::string::npos)
        << commit.err;
    EXPECT_NE(commit.err.find("nothing was written; the stored layout is as it was\n"), std::string::npos)
        << commit.err;
    EXPECT_EQ(StoredLayout(), stored);
  }
}

// A machine registry that may not be written: the commit fails and says so, and the commands
// that plan from the stored layout warn that they could not read it.
TEST_F(MavstorageMigration, AReadOnlyRegistryFailsTheCommitAndIsNamedByThePlan) {
  Commit();
  const auto stored = StoredLayout();
  DropIndexLocations();  // a commit would now change the stored layout
  const std::vector<std::pair<std::string, std::string>> readOnly = {{"MAV_REGISTRY_READONLY", "machine"}};

  for (const char* json : {"", "--json"}) {
    SCOPED_TRACE(json);
    std::vector<std::string> words = {"migration", "commit", "--yes"};
    if (*json) words.push_back(json);
    ToolResult commit = RunTool(words, readOnly);
    EXPECT_EQ(commit.exitCode, 3) << commit.out << commit.err;
    EXPECT_NE(commit.err.find("mavstorage migration commit: opening the machine registry for writing: 0x80070005 "),
              std::string::npos)
        << commit.err;
    if (*json) {
      EXPECT_EQ(ParseJson(commit.out).at("result").get<std::string>(), "0x80070005 E_ACCESSDENIED");
    }
    EXPECT_EQ(StoredLayout(), stored);
  }

  const std::string warning =
      ": warning: the stored layout could not be read: the registry key "
      "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4\\StorageConfig exists but could not be opened for writing (0x80070005 "
      "E_ACCESSDENIED), so the ";
  struct Case {
    std::vector<std::string> words;
    std::string what;
  };
  const std::vector<Case> cases = {
      {{"migration", "plan"}, "plan below"},
      {{"migration", "check"}, "check below"},
      {{"migration", "reload"}, "plan below"},
      {{"migration", "set", "Video", "0", "D::3"}, "plan below"},
      {{"migration", "set", "Video", "0", "D::3", "--check"}, "plan and the check below"},
  };
  for (const Case& c : cases) {
    for (const bool json : {false, true}) {
      std::vector<std::string> words = c.words;
      if (json) words.push_back("--json");
      const std::string command = words[0] + " " + words[1];
      SCOPED_TRACE(command + (json ? " --json" : ""));
      ToolResult run = RunTool(words, readOnly);
      EXPECT_NE(run.exitCode, 3) << run.err;
      EXPECT_EQ(run.err, "mavstorage " + command + warning + c.what + " was made as if no layout were stored\n");
      if (json) {
        EXPECT_NO_THROW(ParseJson(run.out)) << run.out;
      }
      // Written, the registry is read as it is, and nothing is said.
      ToolResult writable = RunTool(words);
      EXPECT_EQ(writable.err, "") << "with the registry writable";
    }
  }

  // Without the key there is no stored layout to miss.
  ASSERT_EQ(RunTool({"reg", "delete", kStorageConfig, "--yes"}).exitCode, 0);
  ToolResult plan = RunTool({"migration", "plan"}, readOnly);
  EXPECT_EQ(plan.exitCode, 0) << plan.err;
  EXPECT_EQ(plan.err, "");
}

TEST_F(MavstorageMigration, LeavesNoObjectAlive) {
  Commit();
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"migration", "plan"},
                                             {"migration", "commit", "--yes"},
                                             {"migration", "set", "Video", "0", "Q::3", "--check"}}) {
    std::vector<std::string> tracked = {"--track-objects"};
    tracked.insert(tracked.end(), words.begin(), words.end());
    ToolResult run = RunTool(tracked);
    EXPECT_NE(run.exitCode, 3) << run.err;
    EXPECT_NE(run.err.find("objects still alive: none"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace mav::test
