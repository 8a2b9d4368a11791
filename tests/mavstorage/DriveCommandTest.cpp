// mavstorage drive add, list and remove on the drive links of a private machine state root.
#include <gtest/gtest.h>

#include <filesystem>

#include "ParsedJson.h"
#include "ToolRun.h"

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

}  // namespace
}  // namespace mav::test
