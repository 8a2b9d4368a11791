// A recording disk linked as a drive and then not mounted: its mount point is an empty folder
// on the system disk. Whether the drive is claimed (drive add does it by default) or its mount
// point is one the machine mounts (fstab), check, drive list and the choice must see that the
// disk is away, and not take the folder for it. Real tmpfs disks in a private mount namespace.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <string>

#include "SiteTest.h"
#include "support/MachineMounts.h"
#include "support/TmpfsVolume.h"

namespace mav::test {
namespace {

class DriveNotMounted : public SiteTest {
 protected:
  std::string Disk() const { return Site() + "/mnt/e"; }

  // The sample site's four locations and the drive E:, a disk of its own, linked by drive add
  // with the words given (in a private mount namespace).
  void AddDisk(const std::vector<std::string>& extra, const std::string& expectedOutput) {
    ASSERT_EQ(MountTmpfs(Disk(), 64 * 1048576ull), "");
    std::vector<std::string> words = {"drive", "add", "E:", Disk()};
    words.insert(words.end(), extra.begin(), extra.end());
    ToolResult add = RunTool(words);
    ASSERT_EQ(add.exitCode, 0) << add.err;
    EXPECT_NE(add.out.find(expectedOutput), std::string::npos) << add.out;
    EditSettings("<DriveLetters>D</DriveLetters>", "<DriveLetters>DE</DriveLetters>");
  }

  void ExpectTheDiskIsNotTakenWhileAway() {
    ToolResult check = RunTool({"check"});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "all 5 storage locations are there\n");
    EXPECT_EQ(RunJson({"drive", "list"}).at("drives").at(1).at("state").get<std::string>(), "present");

    ASSERT_EQ(umount2(Disk().c_str(), 0), 0);
    ASSERT_TRUE(PathExists(Disk())) << "the empty mount point stays on the system disk";
    check = RunTool({"check"});
    EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
    EXPECT_NE(check.out.find("missing (not mounted): E: ("), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("1 of 5 storage locations are missing\n"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("are there"), std::string::npos) << check.out;
    Json checked = RunJson({"check"}, 1);
    EXPECT_EQ(checked.at("result").get<std::string>(), "0x00000001 S_FALSE");
    ASSERT_EQ(checked.at("notMountedPaths").size(), 1u);
    EXPECT_EQ(checked.at("notMountedPaths").at(0).get<std::string>(), "E:");
    ASSERT_EQ(checked.at("notReadyPaths").size(), 1u);
    EXPECT_EQ(checked.at("notReadyPaths").at(0).get<std::string>(), "E:");
    EXPECT_EQ(checked.at("missingPaths").size(), 0u);

    ToolResult list = RunTool({"drive", "list"});
    const size_t row = list.out.find("\nE:");
    ASSERT_NE(row, std::string::npos) << list.out;
    const std::string line = list.out.substr(row + 1, list.out.find('\n', row + 1) - row - 1);
    EXPECT_NE(line.find(Disk()), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - std::string("  missing (not mounted)").size()), "  missing (not mounted)")
        << line;
    EXPECT_NE(list.out.find("\n\nE: missing (not mounted): "), std::string::npos)
        << "why follows the table: " << list.out;
    const Json drive = RunJson({"drive", "list"}).at("drives").at(1);
    EXPECT_EQ(drive.at("state").get<std::string>(), "missing (not mounted)");
    EXPECT_TRUE(drive.at("exists").get<bool>()) << "the folder is there: it is the disk that is not";
    EXPECT_FALSE(drive.at("reason").get<std::string>().empty());

    Json chosen = RunJson({"select", "--stream", "1", "--track", "0", "--count", "200"});
    uint64_t placed = 0;
    for (const Json& choice : chosen.at("choices")) {
      if (choice.at("path").get<std::string>() == "E:") {
        EXPECT_EQ(choice.at("taken").get<uint64_t>(), 0u);
      }
      placed += choice.at("taken").get<uint64_t>();
    }
    EXPECT_EQ(placed, 200u) << "the other locations take every file";

    ASSERT_EQ(MountTmpfs(Disk(), 64 * 1048576ull), "");  // a new, empty disk: unclaimed it is the disk
  }
};

TEST_F(DriveNotMounted, AClaimedDriveWhoseDiskIsNotMountedIsMissingAndTakesNoFile) {
  if (ChildRole() == "mounted") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    AddDisk({}, "claimed E:, a file system of its own: {");
    ExpectTheDiskIsNotTakenWhileAway();
    // A new disk in its place is not the claimed one: the claim's marker is not on it.
    EXPECT_EQ(RunTool({"check"}).exitCode, 1);
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

TEST_F(DriveNotMounted, AnUnclaimedDriveOnAnFstabMountIsMissingWhileNothingIsMountedThere) {
  if (ChildRole() == "mounted") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    MakeFolders(Disk());
    ASSERT_EQ(UseMachineFstab("LABEL=rec " + Disk() + " ext4 defaults,nofail 0 2\n"), "");
    AddDisk({"--no-claim"}, "E: -> " + Disk() + " (made)\n");
    EXPECT_EQ(RunJson({"volume", "list"}).at("claims").size(), 0u);
    ExpectTheDiskIsNotTakenWhileAway();
    EXPECT_EQ(RunTool({"check"}).exitCode, 0) << "mounted again, the mount point is the disk";
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

}  // namespace
}  // namespace mav::test
