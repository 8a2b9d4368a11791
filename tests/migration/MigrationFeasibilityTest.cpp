// The verdict on a planned migration: reachable folders and room for the files that must move,
// with the messages of the module's string table. Space comes from volumes with fixed figures
// (through the system-call seam) and, where the test may mount, from real tmpfs volumes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "LocationManagerTestSupport.h"
#include "MigrationSite.h"
#include "platform/Paths.h"
#include "support/TmpfsVolume.h"
#include "support/VolumeSeam.h"

namespace mav::test {
namespace {

constexpr uint64_t kGiB = 1073741824ull;

class MigrationFeasibility : public ::testing::Test {
 protected:
  // Stored: S: with both kinds below Video. Settings: content T:, index I:, and a fixed
  // 1024 MB reserve on every volume.
  void SetUp() override {
    for (char letter : {'s', 't', 'u', 'i'}) MapDrive(letter, Drive(letter));
    std::filesystem::create_directories(Drive('s') + "/Video/ch01/2026-12-22/10");
    DeleteProductValue(u"LeaveFreeSpacePercent");
    Recorder recorder;
    recorder.storageFolder = "Video";
    recorder.leaveSpaceFree = 1024;
    recorder.contentLocations = {"T:"};
    recorder.indexLocations = {"I:"};
    WriteSettings(recorder);
    WriteStoredLayout(u"Video", 1024, {{u"S:", 3}});
  }

  std::string Drive(char letter) {
    const std::string folder = m_drives / std::string(1, letter);
    std::filesystem::create_directories(folder);
    return folder;
  }
  // Sparse: sizes count, disk space does not.
  void WriteRecording(const std::string& name, uint64_t bytes) {
    const std::string path = Drive('s') + "/Video/ch01/2026-12-22/10/" + name;
    { std::ofstream create(path); }
    std::filesystem::resize_file(path, bytes);
  }
  std::string Volume(char letter) { return platform::MachineRoot() + "/dosdevices/" + letter + ":"; }
  // The volume of a drive with this much free above the reserve.
  void GiveFree(VolumeSeam& seam, char letter, uint64_t bytes) {
    seam.SetFigures(Volume(letter), {kGiB + bytes, 100 * kGiB, kGiB + bytes});
  }

  Verdict CheckAgainst(const std::vector<Entry>& next) {
    auto manager = NewMigrationManager();
    if (!manager) return {E_FAIL, -99, u""};
    EXPECT_EQ(manager->SetNewConfig(CComBSTR(u"Video"), 1024, MakeSet(next)), S_OK);
    return CheckOf(manager);
  }

  TempFolder m_drives;
};

TEST_F(MigrationFeasibility, NothingToMoveOrAChangedFolderLooksAtNoFolder) {
  WriteStoredLayout(u"Video", 1024, {{u"T:", 1}, {u"I:", 2}});
  auto manager = NewMigrationManager();
  ASSERT_TRUE(manager);
  VolumeSeam seam;
  seam.Fail(Volume('t'), EIO);
  EXPECT_EQ(CheckOf(manager).code, FeasibilityOk);
  EXPECT_EQ(CheckOf(manager).message, u"");
  ASSERT_EQ(manager->SetNewConfig(CComBSTR(u"Recordings"), 0, MakeSet({{u"Q:", 3}})), S_OK);
  Verdict verdict = CheckOf(manager);
  EXPECT_EQ(verdict.result, S_OK);
  EXPECT_EQ(verdict.code, FeasibilityFolderChanged);
  EXPECT_EQ(verdict.message, u"Storage folder has changed.");
  EXPECT_EQ(seam.Calls(Volume('t')), 0);
}

TEST_F(MigrationFeasibility, AnUnreachableFolderNamesItselfByItsKind) {
  struct Case {
    const char* why;
    std::vector<Entry> stored;
    std::vector<Entry> next;
    LONG code;
    std::u16string message;
  } cases[] = {
      {"a stored index-only location that is gone", {{u"Q:", 2}, {u"S:", 1}}, {{u"I:", 2}, {u"S:", 1}},
       SourceIndexLocationInaccessible, u"Source index file location Q: is inaccessible."},
      {"a stored shared location that is gone", {{u"Q:", 3}, {u"S:", 3}}, {{u"S:", 3}}, SourceLocationInaccessible,
       u"Source storage location Q: is inaccessible."},
      {"an unreachable shared target", {{u"S:", 3}}, {{u"T:", 1}, {u"I:", 2}, {u"Q:", 3}},
       TargetLocationInaccessible, u"Target storage location Q: is inaccessible."},
      {"an unreachable index target", {{u"S:", 3}}, {{u"T:", 1}, {u"Q:", 2}}, TargetIndexLocationInaccessible,
       u"Target index file location Q: is inaccessible."},
      {"an unreachable content target", {{u"S:", 3}}, {{u"Q:\\Rec", 1}, {u"I:", 2}},
       TargetContentLocationInaccessible, u"Target content file location Q:\\Rec is inaccessible."},
      {"sources are checked before targets", {{u"Q:", 3}, {u"S:", 3}}, {{u"S:", 3}, {u"R:", 3}},
       SourceLocationInaccessible, u"Source storage location Q: is inaccessible."},
  };
  for (const Case& c : cases) {
    WriteStoredLayout(u"Video", 1024, c.stored);
    Verdict verdict = CheckAgainst(c.next);
    EXPECT_EQ(verdict.result, S_OK) << c.why;
    EXPECT_EQ(verdict.code, c.code) << c.why;
    EXPECT_EQ(verdict.message, c.message) << c.why;
  }
}

TEST_F(MigrationFeasibility, AStorageFolderThatCannotBeWalkedFailsTheSources) {
  // S: is there, its Video folder is not.
  std::filesystem::remove_all(Drive('s') + "/Video");
  Verdict verdict = CheckAgainst({{u"T:", 1}, {u"I:", 2}});
  EXPECT_EQ(verdict.result, S_OK);
  EXPECT_EQ(verdict.code, SourceLocationInaccessible);
  EXPECT_EQ(verdict.message, u"One or more source folders cannot be accessed.");
}

TEST_F(MigrationFeasibility, ContentIsComparedFirstAndEqualSpaceIsEnough) {
  struct Case {
    const char* why;
    uint64_t content, index;                     // bytes to move
    std::vector<std::pair<char, uint64_t>> free;  // per target drive
    std::vector<Entry> next;
    LONG code;
    std::u16string message;
  } cases[] = {
      {"content short", 1610612736, 0, {{'t', kGiB}, {'i', kGiB}}, {{u"T:", 1}, {u"I:", 2}}, InsufficientContentSpace,
       u"Insufficient content file storage space is available; 1.50 GB needed, 1.00 GB available."},
      {"both just enough", kGiB, kGiB, {{'t', kGiB}, {'i', kGiB}}, {{u"T:", 1}, {u"I:", 2}}, FeasibilityOk, u""},
      {"index short", kGiB, kGiB + kGiB / 4, {{'t', kGiB}, {'i', kGiB}}, {{u"T:", 1}, {u"I:", 2}},
       InsufficientIndexSpace,
       u"Insufficient index file storage space is available; 1.25 GB needed, 1.00 GB available."},
      {"both short: only content is told", 2 * kGiB, 2 * kGiB, {{'t', kGiB}, {'i', kGiB}}, {{u"T:", 1}, {u"I:", 2}},
       InsufficientContentSpace,
       u"Insufficient content file storage space is available; 2.00 GB needed, 1.00 GB available."},
      {"content locations add up", 1610612736, 0, {{'t', kGiB}, {'u', kGiB / 2}, {'i', 0}},
       {{u"T:", 1}, {u"U:", 1}, {u"I:", 2}}, FeasibilityOk, u""},
      {"shared locations offer index space only", 1, 0, {{'t', 100 * kGiB}, {'i', kGiB}}, {{u"T:", 3}, {u"I:", 2}},
       InsufficientContentSpace,
       u"Insufficient content file storage space is available; 0.00 GB needed, 0.00 GB available."},
      {"two decimals, rounded", 1, 5368710, {{'t', kGiB}, {'i', 0}}, {{u"T:", 1}, {u"I:", 2}}, InsufficientIndexSpace,
       u"Insufficient index file storage space is available; 0.01 GB needed, 0.00 GB available."},
  };
  for (const Case& c : cases) {
    WriteRecording("0000.mav", c.content);
    WriteRecording("0000.mvi", c.index);
    VolumeSeam seam;
    for (const auto& [letter, bytes] : c.free) GiveFree(seam, letter, bytes);
    Verdict verdict = CheckAgainst(c.next);
    EXPECT_EQ(verdict.result, S_OK) << c.why;
    EXPECT_EQ(verdict.code, c.code) << c.why;
    EXPECT_EQ(verdict.message, c.message) << c.why;
  }
}

TEST_F(MigrationFeasibility, ALocationManagerThatCannotStartEndsTheCheckWithItsError) {
  auto manager = NewMigrationManager();
  ASSERT_TRUE(manager);
  ASSERT_EQ(manager->SetNewConfig(CComBSTR(u"Video"), 0, MakeSet({{u"T:", 1}, {u"I:", 2}})), S_OK);
  WriteSettingsText("<MAV>");  // the check's own location manager reads it afresh
  DebugLines lines;
  LONG code = 42;
  BSTR message = nullptr;
  const HRESULT result = manager->CheckFeasibility(&code, &message);
  EXPECT_TRUE(FAILED(result));
  EXPECT_EQ(code, 42);
  EXPECT_EQ(message, nullptr);
  EXPECT_TRUE(lines.Contains(u"MavStorageMigrationManager(595): exception"));
}

TEST_F(MigrationFeasibility, RealVolumesGiveTheVerdictsToTheByte) {
  if (ChildRole() == "mounted") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    for (char letter : {'t', 'i'}) {
      // 2 GiB less the fixed 1024 MB reserve: 1073741824 bytes free.
      const std::string mount = Root() + "/mnt/" + letter;
      ASSERT_EQ(MountTmpfs(mount, 2 * kGiB), "");
      MapDrive(letter, mount);
    }
    struct Case {
      uint64_t content;
      LONG code;
      std::u16string message;
    } cases[] = {
        {1610612736, InsufficientContentSpace,
         u"Insufficient content file storage space is available; 1.50 GB needed, 1.00 GB available."},
        {kGiB, FeasibilityOk, u""},
        {kGiB + 1, InsufficientContentSpace,
         u"Insufficient content file storage space is available; 1.00 GB needed, 1.00 GB available."},
    };
    for (const Case& c : cases) {
      WriteRecording("0000.mav", c.content);
      WriteRecording("0000.mvi", 4096);
      Verdict verdict = CheckAgainst({{u"T:", 1}, {u"I:", 2}});
      EXPECT_EQ(verdict.result, S_OK) << c.content;
      EXPECT_EQ(verdict.code, c.code) << c.content;
      EXPECT_EQ(verdict.message, c.message) << c.content;
    }
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

}  // namespace
}  // namespace mav::test
