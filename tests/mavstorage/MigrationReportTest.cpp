// The report of migration plan and check on sample sites with real folders: the files and
// bytes that must leave each migration location, the layouts side by side, the recordings a
// dropped content location keeps, and what the check covers for types 4 and 5.
#include <gtest/gtest.h>

#include <filesystem>

#include "LayoutComparison.h"
#include "SiteTest.h"

namespace mav::test {
namespace {

namespace fs = std::filesystem;

// One folder entry of the report, from migrationLocations or staying, cut down to what the tests
// compare. The passedOver and walkError fields are left out, so a test that uses only this type
// does not notice them.
struct Counted {
  std::string path;
  bool counted;
  uint64_t files;
  uint64_t bytes;
  bool operator==(const Counted& other) const {
    return path == other.path && counted == other.counted && files == other.files && bytes == other.bytes;
  }
};

// gtest picks this up through the argument's namespace, so a failed comparison prints the four
// fields instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Counted& c) {
  return out << "(" << c.path << ", " << c.counted << ", " << c.files << ", " << c.bytes << ")";
}

// Takes the list itself, not the whole report, because both migrationLocations and staying have
// this shape. The order of the report is kept, so a comparison with an expected vector also checks
// the order. A missing field makes at() throw, which fails the test.
std::vector<Counted> CountedFolders(const Json& list) {
  std::vector<Counted> folders;
  for (const Json& folder : list)
    folders.push_back({folder.at("path").get<std::string>(), folder.at("counted").get<bool>(),
                       folder.at("files").get<uint64_t>(), folder.at("bytes").get<uint64_t>()});
  return folders;
}

// One row of layoutChanges. Type 0 on one side means that layout does not have the location: an
// index location that was dropped is (path, 2, 0, "removed").
struct Change {
  std::string path;
  int64_t storedType;
  int64_t newType;
  std::string change;
  bool operator==(const Change& other) const {
    return path == other.path && storedType == other.storedType && newType == other.newType && change == other.change;
  }
};

std::ostream& operator<<(std::ostream& out, const Change& c) {
  return out << "(" << c.path << ", " << c.storedType << ", " << c.newType << ", " << c.change << ")";
}

std::vector<Change> Changes(const Json& report) {
  std::vector<Change> changes;
  for (const Json& change : report.at("layoutChanges"))
    changes.push_back({change.at("path").get<std::string>(), change.at("storedType").get<int64_t>(),
                       change.at("newType").get<int64_t>(), change.at("change").get<std::string>()});
  return changes;
}

// The parent folders are made first so that a test can name a path several levels below a
// location. The content is built in memory and really written, so this suits small sizes.
void WriteSized(const std::string& path, size_t bytes) {
  MakeFolders(fs::path(path).parent_path().string());
  WriteFileText(path, std::string(bytes, 'x'));
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// init's recordings: three index files of 4, 8 and 12 MiB below the index location, three
// content files of 256, 512 and 768 MiB below each content location.
constexpr uint64_t kIndexBytes = 25165824;
// 256 + 512 + 768 = 1536 MiB for one content location, which the coverage text prints as 1.5 GiB.
constexpr uint64_t kContentBytes = 1610612736;

class MavstorageMigrationReport : public SiteTest {
 protected:
  std::string Index() const { return Site() + "/storage/index"; }
  std::string Content1() const { return Site() + "/storage/content1"; }
  std::string Settings() const { return ReadFileText(Site() + "/config/MAV.XML"); }
  void SetSettings(const std::string& text) const { WriteFileText(Site() + "/config/MAV.XML", text); }

  // A failed ASSERT returns from this helper only; the calling test goes on and fails at the end.
  static void Commit() {
    ToolResult commit = RunTool({"migration", "commit", "--yes"});
    ASSERT_EQ(commit.exitCode, 0) << commit.err;
  }
  // Stores the site's locations as shared ones (each holds both kinds) and puts the settings back.
  void CommitSharedLocations() {
    // The commit stores whatever the settings say at that moment, so they are changed, committed
    // and put back. Afterwards the stored layout has shared locations of type 3 while the settings
    // again name an index location, and that difference is what the next plan works on.
    const std::string original = Settings();
    EditSettings(R"(\s*<IndexLocations>[\s\S]*?</IndexLocations>)", "");
    Commit();
    SetSettings(original);
  }
  // Takes the inner XML, one or more Location elements. It replaces an existing IndexLocations
  // element, so it has nothing to work on once that element was removed.
  void SetIndexLocations(const std::string& paths) {
    EditSettings(R"(<IndexLocations>[\s\S]*?</IndexLocations>)", "<IndexLocations>" + paths + "</IndexLocations>");
  }
  void DropContentLocation(const std::string& path) {
    // The path becomes part of a regular expression, so backslash, slash and dot each get a
    // backslash in front: the single backslash in D:\Content becomes two. The closing tag right
    // after the path keeps D: from matching D:\Content.
    EditSettings(R"(\s*<Location>)" + std::regex_replace(path, std::regex(R"([\\/.])"), R"(\$&)") + "</Location>", "");
  }
};

TEST_F(MavstorageMigrationReport, CountsTheFilesThatMustLeaveEachLocation) {
  Commit();
  // Counted like the check measures: every depth, the whole name ending in mvi or mei.
  WriteSized(Index() + "/Video/ch01/deep/er/0004.mvi", 100);
  // The two decoys, 7 and 9 bytes, must not be counted: one has another ending, the other has the
  // ending in capitals. Their sizes differ, so a wrong total shows which one slipped in. The
  // expected count is init's 3 files plus 0004.mvi, and 25165824 + 100 = 25165924 bytes.
  WriteSized(Index() + "/Video/ch01/0005.mav", 7);
  WriteSized(Index() + "/Video/notes.MVI", 9);
  // Only after the commit: the index location is then known to the stored layout alone, so its
  // files must leave, and the content locations go from type 1 to 3.
  EditSettings(R"(\s*<IndexLocations>[\s\S]*?</IndexLocations>)", "");

  Json plan = RunJson({"migration", "plan"});
  EXPECT_EQ(plan.at("migrationType").get<int64_t>(), 3);
  EXPECT_EQ(CountedFolders(plan.at("migrationLocations")),
            (std::vector<Counted>{{Index(), true, 4, kIndexBytes + 100}}));
  EXPECT_EQ(plan.at("toMove"), Json::parse(R"({"files": 4, "bytes": 25165924, "uncounted": 0, "passedOver": 0})"));
  EXPECT_EQ(Changes(plan), (std::vector<Change>{{Index(), 2, 0, "removed"},
                                                {Content1(), 1, 3, "type changed"},
                                                {"D:\\Content", 1, 3, "type changed"},
                                                {"D:", 1, 3, "type changed"}}));
  EXPECT_EQ(plan.at("storedLayout").at("storageFolder").get<std::string>(), "Video");
  EXPECT_EQ(plan.at("storedLayout").at("locations").size(), 4u);
  EXPECT_EQ(plan.at("newLayout").at("locations").size(), 3u);
  EXPECT_FALSE(plan.at("storageFolderChanged").get<bool>());
  EXPECT_EQ(plan.at("staying").size(), 0u) << "every content location keeps its content";
  EXPECT_EQ(plan.at("checkCoverage").get<std::string>(), "");

  ToolResult text = RunTool({"migration", "plan"});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_TRUE(Contains(text.out,
                       "  must leave     files  bytes     path\n"
                       "  2 index files  4      24.0 MiB  " +
                           Index() + "\n\nto move:             4 files, 24.0 MiB (25165924 bytes)\n"))
      << text.out;
  EXPECT_TRUE(Contains(text.out, "storage folder:      stored Video, new Video\n")) << text.out;
  EXPECT_TRUE(Contains(text.out, "  2 index    -                removed       " + Index() + "\n")) << text.out;
  EXPECT_TRUE(Contains(text.out, "  1 content  3 index+content  type changed  D:\n")) << text.out;

  // The check reports the same count beside its verdict.
  // The verdict depends on this machine's free space; the count does not.
  ToolResult checked = RunTool({"migration", "check", "--json"});
  // Exit code 0 or 1 is a verdict and both are accepted here; 3 would mean that the command itself
  // failed.
  EXPECT_NE(checked.exitCode, 3) << checked.err;
  const Json check = ParseJson(checked.out);
  EXPECT_EQ(check.at("result").get<std::string>(), "0x00000000 S_OK");
  // The JSON is compared whole, so this also covers the fields that Counted leaves out.
  EXPECT_EQ(check.at("migrationLocations"), plan.at("migrationLocations"));
  EXPECT_EQ(check.at("toMove"), plan.at("toMove"));
}

TEST_F(MavstorageMigrationReport, AFolderThatCannotBeWalkedIsNamedAndFailsTheCheck) {
  Commit();
  EditSettings(R"(\s*<IndexLocations>[\s\S]*?</IndexLocations>)", "");
  // Only the storage folder goes; the location above it stays. The plan still succeeds, with
  // counted false and zeros, and the separate uncounted number keeps this apart from a folder that
  // holds no files. The check turns the same state into message code 2 and exit code 1.
  fs::remove_all(Index() + "/Video");

  Json plan = RunJson({"migration", "plan"});
  EXPECT_EQ(CountedFolders(plan.at("migrationLocations")), (std::vector<Counted>{{Index(), false, 0, 0}}));
  EXPECT_EQ(plan.at("toMove").at("uncounted").get<uint64_t>(), 1u);
  ToolResult text = RunTool({"migration", "plan"});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_TRUE(Contains(text.out, "  2 index files  -      cannot be walked  " + Index() + "\n")) << text.out;
  EXPECT_TRUE(Contains(text.out, "to move:             0 files, 0 B, not counting 1 folder that cannot be walked\n"))
      << text.out;

  Json check = RunJson({"migration", "check"}, 1);
  EXPECT_EQ(check.at("messageCode").get<int64_t>(), 2);
  EXPECT_EQ(check.at("message").get<std::string>(), "One or more source folders cannot be accessed.");
  EXPECT_EQ(check.at("toMove").at("uncounted").get<uint64_t>(), 1u);
}

// What the verdict covers where the plan moves no content: nothing at all for type 4, the
// index files alone for type 5; the recordings left in a location that takes no more content
// are counted and named. The location manager lists D: once, as a content location, when the
// settings name it for both, so the index files leave every shared location.
TEST_F(MavstorageMigrationReport, SaysWhatTheCheckCoversForTypesFourAndFive) {
  // Begins in the middle of a sentence because each case puts the location names and the count
  // before it.
  const std::string sharedCoverage =
      "): those locations must be reachable and walkable, and the new layout must have room for them. It does not "
      "weigh the content files there, which are not planned to move.";
  struct Case {
    const char* name;
    std::function<void()> layout;  // the settings against the stored layout it leaves
    int64_t type;
    std::vector<Counted> staying;
    // The two parts are joined as they are, so coverageEnd brings its own leading space.
    std::string coverageStart;
    std::string coverageEnd;
  };
  const std::vector<Case> cases = {
      {"a content location dropped",
       [&] {
         Commit();
         DropContentLocation("D:\\Content");
       },
       4,
       {{"D:\\Content", true, 3, kContentBytes}},
       "The check weighs only whether every location of the new layout can be reached: no file is planned to move, "
       "so it counts none and looks for no room.",
       " The recordings in D:\\Content (3 files, 1.5 GiB) stay where they are: the new layout keeps no content "
       "there, and nothing moves them."},
      {"index files leave shared locations that stay content locations",
       [&] {
         // The stored locations have type 3, but init put its index files below the separate index
         // location. The planned move therefore finds 0 files and 0 B, and free space cannot sway
         // the verdict.
         CommitSharedLocations();
         SetIndexLocations("<Location>D:</Location>");
       },
       5,
       {},
       "The check weighs the index files that leave " + Content1() + ", D:\\Content and D: (0 files, 0 B" +
           sharedCoverage,
       " The new layout keeps taking content where they are."},
      {"index files leave shared locations that take no more content",
       [&] {
         // D: remains a content location, so its recordings are not listed as staying. The other
         // two keep 3 files of 1.5 GiB each, which gives the 6 files and 3.0 GiB in the text.
         CommitSharedLocations();
         SetIndexLocations("<Location>D:</Location>");
         DropContentLocation(Content1());
         DropContentLocation("D:\\Content");
       },
       5,
       {{Content1(), true, 3, kContentBytes}, {"D:\\Content", true, 3, kContentBytes}},
       "The check weighs the index files that leave " + Content1() + ", D:\\Content and D: (0 files, 0 B" +
           sharedCoverage,
       " The recordings in " + Content1() +
           " and D:\\Content (6 files, 3.0 GiB) stay where they are: the new layout keeps no content there, and "
           "nothing moves them."},
  };
  const std::string original = Settings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before layout(), which commits from the current settings: without it the second
    // case would store a layout that still lacks the D:\Content dropped by the first. The stored
    // layout needs no reset, because each case commits its own.
    SetSettings(original);
    c.layout();
    Json plan = RunJson({"migration", "plan"});
    EXPECT_EQ(plan.at("migrationType").get<int64_t>(), c.type);
    EXPECT_EQ(CountedFolders(plan.at("staying")), c.staying);
    const std::string coverage = plan.at("checkCoverage").get<std::string>();
    EXPECT_EQ(coverage, c.coverageStart + c.coverageEnd);

    ToolResult check = RunTool({"migration", "check"});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_TRUE(Contains(check.out, "the migration can be carried out\n\n" + coverage + "\n")) << check.out;
    // Compares two truth values: the staying table must appear when recordings stay behind and
    // must be absent otherwise.
    EXPECT_TRUE(Contains(check.out, "\nstaying:  ") == !c.staying.empty()) << check.out;
  }
}

// Needs no site, since the comparison works on the vectors it is given.
TEST(MavstorageLayoutComparison, PairsPathsWithoutRegardToCaseAndNamesTheChange) {
  // Both lists repeat a path in another case, d: here and f: below, with a different type. The
  // first entry counts: D: stays 3 and F: is added as 2, and the repeats give no rows.
  const std::vector<CStorageLocation> stored = {{u"D:", 3}, {u"e:", 1}, {u"G:", 2}, {u"d:", 1}};
  const std::vector<CStorageLocation> fresh = {{u"d:", 3}, {u"F:", 2}, {u"E:", 3}, {u"f:", 1}};
  const mavstorage::LayoutComparison comparison = mavstorage::CompareLayouts(stored, u"Video", fresh, u"Video");
  struct Row {
    std::u16string path;
    LONG storedType;
    LONG newType;
    std::string change;
  };
  // Stored locations come first, in their order and spelling, then the ones only the new layout
  // has. So e: and E: make one row named e:, going from 1 to 3, and an unchanged pair has an empty
  // change text.
  const std::vector<Row> expected = {
      {u"D:", 3, 3, ""}, {u"e:", 1, 3, "type changed"}, {u"G:", 2, 0, "removed"}, {u"F:", 0, 2, "added"}};
  // Has to be an ASSERT, because the loop indexes both vectors by the expected size.
  ASSERT_EQ(comparison.locations.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(comparison.locations[i].path, expected[i].path);
    EXPECT_EQ(comparison.locations[i].storedType, expected[i].storedType);
    EXPECT_EQ(comparison.locations[i].newType, expected[i].newType);
    EXPECT_EQ(mavstorage::LocationChange(comparison.locations[i]), expected[i].change);
  }

  // Unlike the paths, folder names are compared with regard to case. The empty name is not
  // symmetric: an empty stored folder does not count as a change, but an empty new one does.
  struct Folders {
    std::u16string stored;
    std::u16string fresh;
    bool changed;
  } folders[] = {
      {u"Video", u"Video", false}, {u"Video", u"video", true}, {u"", u"Video", false}, {u"Video", u"", true}};
  for (const Folders& f : folders) {
    EXPECT_EQ(mavstorage::StorageFolderChanged(mavstorage::CompareLayouts({}, f.stored, {}, f.fresh)), f.changed)
        << U8(f.stored) << " -> " << U8(f.fresh);
  }
}

}  // namespace
}  // namespace mav::test
