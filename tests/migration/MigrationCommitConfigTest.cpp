// CommitConfig as a client sees it: a stored layout that could not be written is the
// method's failure, with its code and one diagnostic line, and the old layout stays.
#include <gtest/gtest.h>

#include <filesystem>

#include "LocationManagerTestSupport.h"
#include "MigrationSite.h"
#include "platform/Registry.h"

namespace mav::test {
namespace {

class MigrationCommitConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_drives / "d");
    MapDrive('d', m_drives / "d");
    Recorder recorder;
    recorder.storageFolder = "Video";
    recorder.contentLocations = {"D:"};
    WriteSettings(recorder);
    WriteStoredLayout(u"Old", 5, {{u"X:", 2}, {u"Y:", 1}});
  }

  TempFolder m_drives;
};

TEST_F(MigrationCommitConfig, ACommitThatCannotWriteFailsWithItsCode) {
  auto manager = NewMigrationManager();
  ASSERT_TRUE(manager);
  const auto stored = StoredValues();
  ScopedEnv readOnly("MAV_REGISTRY_READONLY", "machine");
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "the empty layout" : "the layout read");
    if (reset) {
      ASSERT_EQ(manager->Reset(), S_OK);
    }
    DebugLines lines;
    EXPECT_EQ(manager->CommitConfig(), E_ACCESSDENIED);
    EXPECT_EQ(lines.Count(), 1u);
    EXPECT_TRUE(lines.Contains(u"-> 0x80070005"));
    EXPECT_TRUE(lines.Contains(u"MavStorageConfigReg("));
    EXPECT_EQ(StoredValues(), stored);
  }
}

// Reset, then CommitConfig, where the machine hive may not be written and holds no stored
// layout: there is nothing to remove, so the commit succeeds and says nothing.
TEST_F(MigrationCommitConfig, AnEmptyCommitWithoutTheKeySucceedsOnAReadOnlyHive) {
  auto manager = NewMigrationManager();
  ASSERT_TRUE(manager);
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvex\\MVSSuite\\7.4\\StorageConfig"), ERROR_SUCCESS);
  ScopedEnv readOnly("MAV_REGISTRY_READONLY", "machine");
  ASSERT_EQ(manager->Reset(), S_OK);
  DebugLines lines;
  EXPECT_EQ(manager->CommitConfig(), S_OK);
  EXPECT_EQ(lines.Count(), 0u);
  EXPECT_TRUE(StoredValues().empty());
}

}  // namespace
}  // namespace mav::test
