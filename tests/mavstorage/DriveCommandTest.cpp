// mavstorage drive add, list and remove on the drive links of a private machine state root;
// drive add claims the volume of a folder that is a file system of its own.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <regex>

#include "ParsedJson.h"
#include "ToolRun.h"
#include "support/TmpfsVolume.h"

namespace mav::test {
namespace {

using mav::test::Json;
using mav::test::ParseJson;

namespace fs = std::filesystem;

class DriveCommand : public PrivateRootTest {
 protected:
  std::string Link(const char* name) const { return RootPath() + "/dosdevices/" + name; }
  std::string DiskPath(const char* name) const { return m_disks / name; }
  std::string Disk(const char* name) {
    MakeFolders(DiskPath(name));
    return DiskPath(name);
  }

  static Json List() {
    ToolResult run = RunTool({"drive", "list", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return ParseJson(run.out);
  }

 private:
  TempFolder m_disks;
};

TEST_F(DriveCommand, AddsListsAndRemovesTheLinkThatIsTheDrive) {
  const std::string disk = Disk("disk1");
  ToolResult add = RunTool({"drive", "add", "d:", disk});
  ASSERT_EQ(add.exitCode, 0) << add.err;
  EXPECT_EQ(add.out, "D: -> " + disk + " (made)\n");
  EXPECT_EQ(fs::read_symlink(Link("d:")), fs::path(disk));

  // A path on the drive reaches the folder.
  WriteFileText(disk + "/note", "on the disk");
  EXPECT_EQ(ReadFileText(Link("d:") + "/note"), "on the disk");

  // The same link again is found and kept; the letter may come without its colon.
  ToolResult again = RunTool({"drive", "add", "D", disk});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, "D: -> " + disk + " (found)\n");

  ASSERT_EQ(RunTool({"drive", "add", "E:", Disk("disk2")}).exitCode, 0);
  Json listed = List();
  ASSERT_EQ(listed.at("drives").size(), 2u);
  EXPECT_EQ(listed.at("drives").at(0).at("drive").get<std::string>(), "D:");
  EXPECT_EQ(listed.at("drives").at(0).at("target").get<std::string>(), disk);
  EXPECT_TRUE(listed.at("drives").at(0).at("exists").get<bool>());
  EXPECT_EQ(listed.at("drives").at(1).at("drive").get<std::string>(), "E:");

  // A disk that is not mounted leaves its link pointing at nothing.
  fs::remove_all(DiskPath("disk2"));
  listed = List();
  EXPECT_FALSE(listed.at("drives").at(1).at("exists").get<bool>());
  ToolResult text = RunTool({"drive", "list"});
  EXPECT_NE(text.out.find("E:     " + DiskPath("disk2") + "  missing"), std::string::npos) << text.out;

  ToolResult remove = RunTool({"drive", "remove", "E:"});
  EXPECT_EQ(remove.exitCode, 0) << remove.err;
  EXPECT_FALSE(PathExists(Link("e:")));
  EXPECT_EQ(RunTool({"drive", "remove", "E:"}).exitCode, 1) << "no such drive";
  EXPECT_EQ(List().at("drives").size(), 1u);
  EXPECT_EQ(ReadFileText(disk + "/note"), "on the disk") << "removing a drive leaves its folder";
}

TEST_F(DriveCommand, ReplacesAnotherLinkOnlyWhenAskedAndNeverTouchesWhatIsNoLink) {
  const std::string first = Disk("first"), second = Disk("second");
  ASSERT_EQ(RunTool({"drive", "add", "D:", first}).exitCode, 0);
  ToolResult refused = RunTool({"drive", "add", "D:", second});
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_NE(refused.err.find("D: links to " + first + " already"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--replace"), std::string::npos) << refused.err;
  EXPECT_EQ(fs::read_symlink(Link("d:")), fs::path(first));

  ToolResult replaced = RunTool({"drive", "add", "D:", second, "--replace"});
  EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
  EXPECT_EQ(replaced.out, "D: -> " + second + " (replaced; was " + first + ")\n");
  EXPECT_EQ(fs::read_symlink(Link("d:")), fs::path(second));

  // A folder where a link would be is the administrator's, and so is a target that is none.
  MakeFolders(Link("f:"));
  WriteFileText(Link("f:") + "/kept", "");
  WriteFileText(first + "/file", "");
  const struct {
    std::vector<std::string> words;
    const char* why;
  } cases[] = {
      {{"drive", "add", "F:", first, "--replace"}, "is no link"},
      {{"drive", "remove", "F:"}, "is no link"},
      {{"drive", "add", "G:", first + "/missing"}, "is no folder"},
      {{"drive", "add", "G:", first + "/file"}, "is no folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.at(1) + " " + c.words.at(2) + " " + c.words.back());
    ToolResult run = RunTool(c.words);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
  }
  EXPECT_TRUE(PathExists(Link("f:") + "/kept"));
  EXPECT_FALSE(PathExists(Link("g:")));
  EXPECT_EQ(List().at("drives").size(), 1u) << "the folder f: is no drive link";
}

// A folder that is the root of a file system of its own (a disk mounted there, or a bind mount
// of one) is claimed when it becomes a drive, unless --no-claim; a folder on the disk beneath,
// a folder below a mount point included, is not.
TEST_F(DriveCommand, AddClaimsTheVolumeOfADiskOfItsOwnAndOfNoOtherFolder) {
  if (ChildRole() == "mounted") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    const std::string disk = DiskPath("disk"), other = DiskPath("other"), bound = DiskPath("bound");
    ASSERT_EQ(MountTmpfs(disk, 16 * 1048576ull), "");
    ASSERT_EQ(MountTmpfs(other, 16 * 1048576ull), "");
    MakeFolders(disk + "/Video");
    MakeFolders(DiskPath("beneath/share"));
    MakeFolders(bound);
    ASSERT_EQ(mount(DiskPath("beneath/share").c_str(), bound.c_str(), nullptr, MS_BIND, nullptr), 0);
    const std::string plain = Disk("plain");
    const std::regex claimed(
        "D: -> " + disk + " \\(made\\)\nclaimed D:, a file system of its own: (\\{[0-9A-F-]{36}\\})\nmarker:  " + disk +
        "/\\.mavstorage-volume\n");

    ToolResult add = RunTool({"drive", "add", "D:", disk});
    ASSERT_EQ(add.exitCode, 0) << add.err;
    std::smatch identity;
    ASSERT_TRUE(std::regex_match(add.out, identity, claimed)) << add.out;
    EXPECT_EQ(ReadFileText(disk + "/.mavstorage-volume").substr(0, 38), identity[1].str());
    ToolResult again = RunTool({"drive", "add", "D:", disk});
    EXPECT_EQ(again.out, "D: -> " + disk +
                             " (found)\nD: is claimed already, and its marker is there: " + identity[1].str() + "\n");

    const struct {
      const char* drive;
      std::string folder;
      bool noClaim;
      bool claims;
    } cases[] = {
        {"E:", other, true, false},             // a disk, left unclaimed on request
        {"F:", bound, false, true},             // a bind mount: the mount table says it is one
        {"G:", plain, false, false},            // a folder on the disk beneath
        {"H:", disk + "/Video", false, false},  // a folder on a disk, not its root
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.drive);
      std::vector<std::string> words = {"drive", "add", c.drive, c.folder};
      if (c.noClaim) words.push_back("--no-claim");
      ToolResult run = RunTool(words);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      const std::string linked = std::string(c.drive) + " -> " + c.folder + " (made)\n";
      if (c.claims)
        EXPECT_EQ(run.out.find(linked + "claimed " + c.drive + ", a file system of its own: {"), 0u) << run.out;
      else
        EXPECT_EQ(run.out, linked);
      EXPECT_EQ(PathExists(c.folder + "/.mavstorage-volume"), c.claims);
    }
    ToolResult claims = RunTool({"volume", "list", "--json"});
    Json listed = ParseJson(claims.out).at("claims");
    ASSERT_EQ(listed.size(), 2u) << claims.out;
    EXPECT_EQ(listed.at(0).at("path").get<std::string>(), "D:");
    EXPECT_EQ(listed.at(1).at("path").get<std::string>(), "F:");
    const Json drives = List();
    for (const Json& drive : drives.at("drives")) EXPECT_EQ(drive.at("state").get<std::string>(), "present");

    // A claimed drive linked to a disk that is not the claimed one: linked, and said so.
    ToolResult replaced = RunTool({"drive", "add", "D:", other, "--replace"});
    EXPECT_EQ(replaced.exitCode, 3);
    EXPECT_EQ(replaced.out.find("D: -> " + other + " (replaced; was " + disk + ")\n"), 0u) << replaced.out;
    EXPECT_NE(replaced.err.find("mavstorage volume release D:"), std::string::npos) << replaced.err;
    EXPECT_EQ(List().at("drives").at(0).at("state").get<std::string>(), "missing (not mounted)");
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

}  // namespace
}  // namespace mav::test
