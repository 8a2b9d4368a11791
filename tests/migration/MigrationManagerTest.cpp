// The migration manager as a client reaches it: its layouts read from the registry and, through
// a real location manager, from the recorder settings; evaluations, the stored layout written
// back, the one location set it hands out, and its errors.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "LocationManagerTestSupport.h"
#include "MigrationSite.h"

namespace mav::test {
namespace {

// Each test starts from the same site: drives d, e and i mapped to folders, settings with an index
// location of its own, and a registry key without values. Tests that need a stored layout write it
// before they make a manager, since initialising is what reads it.
class MigrationManager : public ::testing::Test {
 protected:
  void SetUp() override {
    for (char letter : {'d', 'e', 'i'}) {
      std::filesystem::create_directories(m_drives / std::string(1, letter));
      MapDrive(letter, m_drives / std::string(1, letter));
    }
    // The settings name index location I: and content locations D: and E:, below Video.
    Recorder recorder;
    recorder.storageFolder = "Video";
    recorder.leaveSpaceFree = 2048;
    recorder.indexLocations = {"I:\\"};
    recorder.contentLocations = {"D:", "E:\\\\"};
    WriteSettings(recorder);
    // An empty list still deletes and recreates the key, so values left by an earlier test can't
    // reach this one.
    WriteStoredLayout(u"", 0, {});
  }

  TempFolder m_drives;
};

// Each two-output call gets one null at a time, and the other output is then checked for its
// starting value, so a refusal has to come before either output is written.
TEST_F(MigrationManager, NullOutputsAreRefusedAndLeaveTheOthersAlone) {
  auto manager = NewMigrationManager();
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->GetMigrationType(nullptr), E_INVALIDARG);
  EXPECT_EQ(manager->GetMigrationLocations(nullptr), E_INVALIDARG);
  LONG code = 42;
  BSTR message = nullptr;
  EXPECT_EQ(manager->CheckFeasibility(nullptr, &message), E_INVALIDARG);
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(manager->CheckFeasibility(&code, nullptr), E_INVALIDARG);
  EXPECT_EQ(code, 42);
  EXPECT_EQ(manager->SetNewConfig(nullptr, 0, nullptr), E_INVALIDARG);
}

// Every row is compared with I: as 2 and D: and E: as 1. With D: stored as 3, no stored location
// is index-only but I: is, so the type is a split; D: keeps its content and is listed only for its
// index files, as (D:, 2). A dropped content location such as F: sets the type but lists nothing.
TEST_F(MigrationManager, InitializeComparesTheStoredLayoutWithTheSettings) {
  struct Case {
    const char* why;
    std::u16string storedFolder;
    std::vector<Entry> stored;
    LONG type;
    std::string locations;
  } cases[] = {
      {"nothing stored", u"Video", {}, MigrationTypeNone, ""},
      {"the same layout", u"Video", {{u"I:", 2}, {u"D:", 1}, {u"E:", 1}}, MigrationTypeNone, ""},
      {"the folder differs in case", u"video", {{u"I:", 2}, {u"D:", 1}, {u"E:", 1}}, MigrationTypeFolderChanged, ""},
      {"no folder stored is no change", u"", {{u"I:", 2}, {u"D:", 1}, {u"E:", 1}}, MigrationTypeNone, ""},
      {"index files get a location of their own", u"Video", {{u"D:", 3}}, MigrationTypeIndexSplit, "(D:, 2)"},
      {"an index location was moved", u"Video", {{u"J:", 2}, {u"D:", 1}}, MigrationTypeIndexMoved, "(J:, 2)"},
      {"a content location was dropped", u"Video", {{u"I:", 2}, {u"F:", 1}}, MigrationTypeContentMoved, ""},
  };
  for (const Case& c : cases) {
    // 1024 differs from the 2048 in the settings, yet the "same layout" row expects no migration:
    // free space is not part of the comparison.
    WriteStoredLayout(c.storedFolder, 1024, c.stored);
    auto manager = NewMigrationManager();
    ASSERT_TRUE(manager) << c.why;
    Plan plan = PlanOf(manager);
    EXPECT_EQ(plan.result, S_OK) << c.why;
    EXPECT_EQ(plan.type, c.type) << c.why;
    EXPECT_EQ(plan.locations, c.locations) << c.why;
  }
}

// One manager serves all the rows, so each call must replace the new layout of the row before
// while the stored D: and E:, both 3, stay the basis. In the third row X: is index-only, which
// makes a split: D: gives up its index although it is still listed as 3, and E: is gone and gives
// up both kinds.
TEST_F(MigrationManager, SetNewConfigReplacesOnlyTheNewLayout) {
  WriteStoredLayout(u"Video", 0, {{u"D:", 3}, {u"E:", 3}});
  auto manager = NewMigrationManager();
  ASSERT_TRUE(manager);
  struct Case {
    const char16_t* folder;
    std::vector<Entry> next;
    LONG type;
    std::string locations;
  } cases[] = {
      {u"Video", {}, MigrationTypeSharedIndexMoved, "(D:, 2)(E:, 2)"},
      {u"Video", {{u"d:\\", 3}, {u"E:", 3}}, MigrationTypeNone, ""},
      {u"Video", {{u"D:", 3}, {u"", 3}, {u"X:", 2}}, MigrationTypeIndexSplit, "(D:, 2)(E:, 1)(E:, 2)"},
      {nullptr, {{u"D:", 3}, {u"E:", 3}}, MigrationTypeFolderChanged, ""},
  };
  for (const Case& c : cases) {
    // The set refuses an empty path, so that entry is made here by hand.
    auto set = MakeSet({});
    for (const Entry& entry : c.next) {
      StorageLocation location{const_cast<char16_t*>(entry.path.c_str()), entry.type};
      // The result is left unchecked because the third row's empty path is refused; MakeSet would
      // report that as a test failure. The layout then holds just D: and X:.
      set->SetStorageLocation(&location);
    }
    CComBSTR folder(c.folder);
    // The last row passes a null folder, which counts as a change from Video, whereas an empty
    // stored folder does not count as one.
    ASSERT_EQ(manager->SetNewConfig(c.folder ? folder.m_str : nullptr, 7, set), S_OK);
    Plan plan = PlanOf(manager);
    EXPECT_EQ(plan.type, c.type) << plan.locations;
    EXPECT_EQ(plan.locations, c.locations);
  }
  // The four are StorageFolder, LeaveSpaceFree, Location0 and Location1, as written at the start.
  EXPECT_EQ(StoredValues().size(), 4u) << "the stored layout is not touched";
}

// After a reset the old list is still handed out beside a type of none, so a caller has to look at
// the type before acting on the locations.
TEST_F(MigrationManager, ResetClearsTheTypeButKeepsTheLastLocations) {
  WriteStoredLayout(u"Video", 0, {{u"D:", 3}});
  auto manager = NewMigrationManager();
  ASSERT_TRUE(manager);
  ASSERT_EQ(PlanOf(manager).type, MigrationTypeIndexSplit);
  ASSERT_EQ(manager->Reset(), S_OK);
  Plan plan = PlanOf(manager);
  EXPECT_EQ(plan.type, MigrationTypeNone);
  EXPECT_EQ(plan.locations, "(D:, 2)");
  // Both layouts are empty now: nothing needs checking.
  Verdict verdict = CheckOf(manager);
  EXPECT_EQ(verdict.code, MigrationTypeNone);
}

TEST_F(MigrationManager, ReloadAdoptsTheSettingsWhenNothingIsStoredWithoutWritingThem) {
  auto manager = NewMigrationManager();
  ASSERT_TRUE(manager);
  EXPECT_EQ(PlanOf(manager).type, MigrationTypeNone);
  ASSERT_EQ(manager->Reload(), S_OK);
  // The adopted folder is compared with the new layout, which the adoption emptied.
  EXPECT_EQ(PlanOf(manager).type, MigrationTypeFolderChanged);
  // Reload changes the manager's memory only; it takes CommitConfig to put the adopted layout in
  // the registry.
  EXPECT_TRUE(StoredValues().empty());
}

// The order matters: Reload takes the settings only when nothing is stored, so the emptied layout
// has to be committed first to clear X:, Y: and Z:.
TEST_F(MigrationManager, ResetCommitReloadCommitStoresTheSettingsLayout) {
  WriteStoredLayout(u"Old", 99, {{u"X:", 2}, {u"Y:", 1}, {u"Z:", 1}});
  auto manager = NewMigrationManager();
  ASSERT_TRUE(manager);
  ASSERT_EQ(manager->Reset(), S_OK);
  ASSERT_EQ(manager->CommitConfig(), S_OK);
  EXPECT_TRUE(StoredValues().empty()) << "an empty layout removes the values";
  ASSERT_EQ(manager->Reload(), S_OK);
  ASSERT_EQ(manager->CommitConfig(), S_OK);
  // The settings as the location manager reads them: trailing backslashes gone.
  EXPECT_EQ(StoredValues(), (std::vector<std::string>{"IndexLocation0=I:", "LeaveSpaceFree=2048",
                                                      "Location0=D:", "Location1=E:", "StorageFolder=Video"}));
  auto fresh = NewMigrationManager();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(PlanOf(fresh).type, MigrationTypeNone);
}

// A set obtained earlier changes under its holder: first shows D: and E:, then only E: once D: is
// kept and the locations are asked for again. A caller that needs the old list must copy it before
// the next call.
TEST_F(MigrationManager, EveryCallHandsOutTheOneSetRefilled) {
  WriteStoredLayout(u"Video", 0, {{u"D:", 3}, {u"E:", 3}});
  auto manager = NewMigrationManager();
  ASSERT_TRUE(manager);
  CComPtr<IMavStorageLocationSet> first;
  ASSERT_EQ(manager->GetMigrationLocations(&first), S_OK);
  EXPECT_EQ(Show(first), "(D:, 2)(E:, 2)");
  ASSERT_EQ(manager->SetNewConfig(CComBSTR(u"Video"), 0, MakeSet({{u"D:", 3}})), S_OK);
  CComPtr<IMavStorageLocationSet> second;
  ASSERT_EQ(manager->GetMigrationLocations(&second), S_OK);
  EXPECT_EQ(first.p, second.p);
  EXPECT_EQ(Show(first), "(E:, 2)");
}

TEST_F(MigrationManager, AnEmptyMigrationPathFailsAtItsLineAndWritesNoOutput) {
  // A stored "\" is an empty path once its trailing backslash is gone.
  WriteStoredLayout(u"Video", 0, {{u"\\", 3}});
  auto manager = NewMigrationManager();
  ASSERT_TRUE(manager);
  // The stored empty path matches nothing in the new layout, so it is planned as an index move,
  // and the set that should carry it refuses an empty path.
  ASSERT_EQ(manager->SetNewConfig(CComBSTR(u"Video"), 0, MakeSet({{u"D:", 3}})), S_OK);
  DebugLines lines;
  // A non-null marker tells an untouched output from one set to null; it is never dereferenced.
  IMavStorageLocationSet* out = reinterpret_cast<IMavStorageLocationSet*>(0x1);
  EXPECT_EQ(manager->GetMigrationLocations(&out), E_INVALIDARG);
  EXPECT_EQ(out, reinterpret_cast<IMavStorageLocationSet*>(0x1));
  // The number in brackets is a source line, so moving code in that source means updating this
  // text; 0x80070057 is E_INVALIDARG.
  EXPECT_TRUE(lines.Contains(u"MavStorageMigrationManager(218): exception  -> 0x80070057"));
}

TEST_F(MigrationManager, ASettingsFailureIsReturnedAndLeavesTheEvaluationUnrun) {
  WriteStoredLayout(u"Video", 0, {{u"D:", 3}});
  WriteSettingsText("<MAV><Recorder>");  // not well formed
  RegisterModule();
  CComPtr<IMavStorageMigrationManager> manager;
  // The manager is created directly because NewMigrationManager records a failure and returns null
  // when Initialize fails, and this test needs the object afterwards.
  ASSERT_EQ(manager.CoCreateInstance(CLSID_MavStorageMigrationManager), S_OK);
  DebugLines lines;
  const HRESULT result = manager->Initialize();
  EXPECT_TRUE(FAILED(result));
  EXPECT_TRUE(lines.Contains(u"MavStorageConfigXml(57)"));
  // D: stored as 3 would give a split against a layout with its own index location, so a type of
  // none shows that no evaluation took place.
  EXPECT_EQ(PlanOf(manager).type, MigrationTypeNone);
  // The same failure from a later call, under the lock, which the failure leaves.
  EXPECT_EQ(manager->Reload(), result);
  EXPECT_EQ(manager->Reset(), S_OK);
}

TEST_F(MigrationManager, ThreadsSharingOneManagerSeeWholeEvaluations) {
  WriteStoredLayout(u"Video", 0, {{u"D:", 3}, {u"E:", 3}});
  auto manager = NewMigrationManager();
  ASSERT_TRUE(manager);
  auto keepBoth = MakeSet({{u"D:", 3}, {u"E:", 3}});
  auto dropE = MakeSet({{u"D:", 3}});
  // Set before the threads start, because the settings read by Initialize would give a split,
  // which the readers count as torn.
  ASSERT_EQ(manager->SetNewConfig(CComBSTR(u"Video"), 0, keepBoth), S_OK);
  std::vector<std::thread> threads;
  std::atomic<int> torn{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Threads 0 and 2 write, alternating between the two sets; threads 1 and 3 read. Keeping
        // both locations gives none and dropping E: gives a moved shared index, so another type
        // would come from a half-replaced layout.
        if (t % 2 == 0) {
          manager->SetNewConfig(CComBSTR(u"Video"), 0, (i + t) % 2 ? keepBoth.p : dropE.p);
          continue;
        }
        // Starting at -1 makes a call that leaves the type unwritten count as torn as well.
        LONG type = -1;
        manager->GetMigrationType(&type);
        if (type != MigrationTypeNone && type != MigrationTypeSharedIndexMoved) ++torn;
        LONG code = -1;
        BSTR message = nullptr;
        if (manager->CheckFeasibility(&code, &message) != S_OK) ++torn;
        SysFreeString(message);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace mav::test
