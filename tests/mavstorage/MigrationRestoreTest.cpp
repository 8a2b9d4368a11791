// migration commit keeps the layout it replaces, and migration restore swaps it back: exactly
// the values there were, undone by a second restore, kept across commits that change nothing.
#include <gtest/gtest.h>

#include "SiteTest.h"

namespace mav::test {
namespace {

constexpr char kStorageConfig[] = "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4\\StorageConfig";
constexpr char kBackup[] = "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4\\StorageConfigBackup";

class MavstorageMigrationRestore : public SiteTest {
 protected:
  // A key's values as reg query --json gives them; "missing" when it is not there.
  static std::string Values(const char* key) {
    ToolResult query = RunTool({"reg", "query", key, "--json"});
    if (query.exitCode == 1) return "missing";
    EXPECT_EQ(query.exitCode, 0) << query.err;
    return ParseJson(query.out).at("values").dump();
  }

  static void Commit() {
    ToolResult commit = RunTool({"migration", "commit", "--yes"});
    ASSERT_EQ(commit.exitCode, 0) << commit.err;
  }
};

TEST_F(MavstorageMigrationRestore, BringsBackTheLayoutTheLastChangingCommitReplaced) {
  Commit();
  const std::string first = Values(kStorageConfig);
  EditSettings(R"(\s*<IndexLocations>[\s\S]*?</IndexLocations>)", "");
  Commit();
  const std::string second = Values(kStorageConfig);
  ASSERT_NE(first, second);
  EXPECT_EQ(Values(kBackup), first);
  // Committing the same layout again keeps the backup of the change.
  Commit();
  EXPECT_EQ(Values(kBackup), first);

  ToolResult restored = RunTool({"migration", "restore", "--yes"});
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_NE(restored.out.find("*  IndexLocation0"), std::string::npos) << restored.out;
  EXPECT_EQ(Values(kStorageConfig), first);
  EXPECT_EQ(Values(kBackup), second);
  // The plan sees the restored layout: the index location is in it again.
  EXPECT_NE(RunJson({"migration", "plan"}).at("migrationType").get<int>(), 0);

  ASSERT_EQ(RunTool({"migration", "restore", "--yes"}).exitCode, 0);
  EXPECT_EQ(Values(kStorageConfig), second);
  EXPECT_EQ(Values(kBackup), first);
}

TEST_F(MavstorageMigrationRestore, SaysWhenThereIsNothingToRestore) {
  Commit();
  ASSERT_EQ(RunTool({"reg", "delete", kBackup, "--yes"}).exitCode, 0);
  ToolResult none = RunTool({"migration", "restore", "--yes"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("there is no backup of the stored layout"), std::string::npos) << none.err;
  Commit();
  ASSERT_EQ(RunTool({"reg", "export", kBackup}).exitCode, 1) << "a commit that changes nothing keeps no backup";
}

TEST_F(MavstorageMigrationRestore, ARegistryThatCannotBeWrittenRestoresNothing) {
  Commit();
  EditSettings("<LeaveSpaceFree>2048<", "<LeaveSpaceFree>1024<");
  Commit();
  const std::string stored = Values(kStorageConfig);
  ToolResult restore = RunTool({"migration", "restore", "--yes"}, {{"MAV_REGISTRY_READONLY", "machine"}});
  EXPECT_EQ(restore.exitCode, 3) << restore.err;
  EXPECT_NE(restore.err.find("0x80070005"), std::string::npos) << restore.err;
  EXPECT_NE(restore.err.find("nothing was written"), std::string::npos) << restore.err;
  EXPECT_EQ(Values(kStorageConfig), stored);
}

}  // namespace
}  // namespace mav::test
