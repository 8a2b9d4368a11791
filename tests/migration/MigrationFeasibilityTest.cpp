// The verdict on a planned migration: reachable folders and room for the files that must move,
// with the messages of the module's string table. Space comes from volumes with fixed figures
// (through the system-call seam) and, where the test may mount, from real tmpfs volumes.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>
#include <fstream>

#include "LocationManagerTestSupport.h"
#include "MigrationSite.h"
#include "platform/Paths.h"
#include "storage/VolumeClaim.h"
#include "support/TmpfsVolume.h"
#include "support/VolumeSeam.h"

namespace mav::test {
namespace {

// Serves both as the reserve of 1024 MB and as the unit the messages print as GB, so 1610612736
// bytes read as 1.50 GB.
constexpr uint64_t kGiB = 1073741824ull;

// Entry types are 1 for content, 2 for index and 3 for both. The fixture maps S: as the source and
// T:, U: and I: as targets. Q: and R: stay unmapped, so a layout that names them has a drive that
// cannot be reached. A test that needs another stored layout writes it over this one before its
// manager is made.
class MigrationFeasibility : public ::testing::Test {
 protected:
  // Stored: S: with both kinds below Video. Settings: content T:, index I:, and a fixed
  // 1024 MB reserve on every volume.
  void SetUp() override {
    for (char letter : {'s', 't', 'u', 'i'}) MapDrive(letter, Drive(letter));
    // WriteRecording opens its file in this day folder and creates no parents, so the whole path
    // has to exist first.
    std::filesystem::create_directories(Drive('s') + "/Video/ch01/2026-12-22/10");
    DeleteProductValue(u"LeaveFreeSpacePercent");
    Recorder recorder;
    recorder.storageFolder = "Video";
    // The same amount as kGiB, which GiveFree adds to the figures of a volume; the two have to
    // change together.
    recorder.leaveSpaceFree = 1024;
    recorder.contentLocations = {"T:"};
    recorder.indexLocations = {"I:"};
    WriteSettings(recorder);
    WriteStoredLayout(u"Video", 1024, {{u"S:", 3}});
  }

  // Can be called again for the same letter: an existing folder is kept with its contents and its
  // host path is returned.
  std::string Drive(char letter) {
    const std::string folder = m_drives / std::string(1, letter);
    std::filesystem::create_directories(folder);
    return folder;
  }
  // Sparse: sizes count, disk space does not.
  void WriteRecording(const std::string& name, uint64_t bytes) {
    const std::string path = Drive('s') + "/Video/ch01/2026-12-22/10/" + name;
    { std::ofstream create(path); }
    // Resizing needs an existing file, hence the stream above, closed by its own block. Opening it
    // also cuts an older file to zero, so writing the same name again replaces the size of the
    // case before.
    std::filesystem::resize_file(path, bytes);
  }
  // The path of the drive's link under the machine root, which is the name the seam knows a volume
  // by.
  std::string Volume(char letter) { return platform::MachineRoot() + "/dosdevices/" + letter + ":"; }
  // The volume of a drive with this much free above the reserve.
  void GiveFree(VolumeSeam& seam, char letter, uint64_t bytes) {
    // With the reserve added, exactly the given bytes are left once it is taken off: kGiB puts 2
    // GiB on the volume and the messages then say 1.00 GB available.
    seam.SetFigures(Volume(letter), {kGiB + bytes, 100 * kGiB, kGiB + bytes});
  }

  // Makes a new manager for each call, so a layout or recording written just before is what gets
  // checked. The folder name stays Video as in the stored layout; another name would end the check
  // with FeasibilityFolderChanged.
  Verdict CheckAgainst(const std::vector<Entry>& next) {
    auto manager = NewMigrationManager();
    // An ASSERT cannot be used in a function that returns a value. The E_FAIL verdict lets the
    // caller's own expectations fail instead of a null manager being used.
    if (!manager) return {E_FAIL, -99, u""};
    EXPECT_EQ(manager->SetNewConfig(CComBSTR(u"Video"), 1024, MakeSet(next)), S_OK);
    return CheckOf(manager);
  }

  TempFolder m_drives;
};

// The stored layout is made equal to the settings of SetUp, so the first check finds no
// difference. The second changes the folder name, which settles the verdict before the locations
// matter.
TEST_F(MigrationFeasibility, NothingToMoveOrAChangedFolderLooksAtNoFolder) {
  WriteStoredLayout(u"Video", 1024, {{u"T:", 1}, {u"I:", 2}});
  auto manager = NewMigrationManager();
  ASSERT_TRUE(manager);
  VolumeSeam seam;
  // Makes a look at T: both fail and count, so the verdicts below could not stay as they are if
  // the check touched that volume.
  seam.Fail(Volume('t'), EIO);
  EXPECT_EQ(CheckOf(manager).code, FeasibilityOk);
  EXPECT_EQ(CheckOf(manager).message, u"");
  // Q: cannot be reached, yet the verdict is the changed folder and not an inaccessible target,
  // which shows which of the two is decided first.
  ASSERT_EQ(manager->SetNewConfig(CComBSTR(u"Recordings"), 0, MakeSet({{u"Q:", 3}})), S_OK);
  Verdict verdict = CheckOf(manager);
  EXPECT_EQ(verdict.result, S_OK);
  EXPECT_EQ(verdict.code, FeasibilityFolderChanged);
  EXPECT_EQ(verdict.message, u"Storage folder has changed.");
  EXPECT_EQ(seam.Calls(Volume('t')), 0);
}

// The type of the unreachable entry picks the code and the wording: 1 gives the content text, 2
// the index text and 3 the general storage text. The path appears as configured, so Q:\Rec is
// printed whole and not cut to its drive. In the last case a source and a target are both gone,
// and the source is the one reported.
TEST_F(MigrationFeasibility, AnUnreachableFolderNamesItselfByItsKind) {
  struct Case {
    const char* why;
    std::vector<Entry> stored;
    std::vector<Entry> next;
    LONG code;
    std::u16string message;
  } cases[] = {
      {"a stored index-only location that is gone",
       {{u"Q:", 2}, {u"S:", 1}},
       {{u"I:", 2}, {u"S:", 1}},
       SourceIndexLocationInaccessible,
       u"Source index file location Q: is inaccessible."},
      {"a stored shared location that is gone",
       {{u"Q:", 3}, {u"S:", 3}},
       {{u"S:", 3}},
       SourceLocationInaccessible,
       u"Source storage location Q: is inaccessible."},
      {"an unreachable shared target",
       {{u"S:", 3}},
       {{u"T:", 1}, {u"I:", 2}, {u"Q:", 3}},
       TargetLocationInaccessible,
       u"Target storage location Q: is inaccessible."},
      {"an unreachable index target",
       {{u"S:", 3}},
       {{u"T:", 1}, {u"Q:", 2}},
       TargetIndexLocationInaccessible,
       u"Target index file location Q: is inaccessible."},
      {"an unreachable content target",
       {{u"S:", 3}},
       {{u"Q:\\Rec", 1}, {u"I:", 2}},
       TargetContentLocationInaccessible,
       u"Target content file location Q:\\Rec is inaccessible."},
      {"sources are checked before targets",
       {{u"Q:", 3}, {u"S:", 3}},
       {{u"S:", 3}, {u"R:", 3}},
       SourceLocationInaccessible,
       u"Source storage location Q: is inaccessible."},
  };
  // The stored layout is the source side of the move, so it has to be in place before CheckAgainst
  // makes the manager.
  for (const Case& c : cases) {
    WriteStoredLayout(u"Video", 1024, c.stored);
    Verdict verdict = CheckAgainst(c.next);
    // An unreachable folder is an answer, not an error of the call: the result stays S_OK and the
    // code tells the problem.
    EXPECT_EQ(verdict.result, S_OK) << c.why;
    EXPECT_EQ(verdict.code, c.code) << c.why;
    EXPECT_EQ(verdict.message, c.message) << c.why;
  }
}

// The drive itself can be reached, so no single location is to blame. The code is the one of a
// lost shared source, but the message is the general one without a path.
TEST_F(MigrationFeasibility, AStorageFolderThatCannotBeWalkedFailsTheSources) {
  // S: is there, its Video folder is not.
  std::filesystem::remove_all(Drive('s') + "/Video");
  Verdict verdict = CheckAgainst({{u"T:", 1}, {u"I:", 2}});
  EXPECT_EQ(verdict.result, S_OK);
  EXPECT_EQ(verdict.code, SourceLocationInaccessible);
  EXPECT_EQ(verdict.message, u"One or more source folders cannot be accessed.");
}

// The shortage cases pin the order of the two comparisons, and the fits pin that needed equal to
// available passes. With 1 GiB on T: and 0.5 GiB on U:, content of 1.5 GiB just fits. A shared
// target adds nothing for content: one byte to move against none available is short, though both
// print as 0.00. 5368710 bytes are just over 0.005 GB and so print as 0.01.
TEST_F(MigrationFeasibility, ContentIsComparedFirstAndEqualSpaceIsEnough) {
  struct Case {
    const char* why;
    uint64_t content, index;                      // bytes to move
    // Bytes above the reserve, as GiveFree takes them; a 0 still puts the reserve itself on the
    // volume.
    std::vector<std::pair<char, uint64_t>> free;  // per target drive
    std::vector<Entry> next;
    LONG code;
    std::u16string message;
  } cases[] = {
      {"content short",
       1610612736,
       0,
       {{'t', kGiB}, {'i', kGiB}},
       {{u"T:", 1}, {u"I:", 2}},
       InsufficientContentSpace,
       u"Insufficient content file storage space is available; 1.50 GB needed, 1.00 GB available."},
      {"both just enough", kGiB, kGiB, {{'t', kGiB}, {'i', kGiB}}, {{u"T:", 1}, {u"I:", 2}}, FeasibilityOk, u""},
      {"index short",
       kGiB,
       kGiB + kGiB / 4,
       {{'t', kGiB}, {'i', kGiB}},
       {{u"T:", 1}, {u"I:", 2}},
       InsufficientIndexSpace,
       u"Insufficient index file storage space is available; 1.25 GB needed, 1.00 GB available."},
      {"both short: only content is told",
       2 * kGiB,
       2 * kGiB,
       {{'t', kGiB}, {'i', kGiB}},
       {{u"T:", 1}, {u"I:", 2}},
       InsufficientContentSpace,
       u"Insufficient content file storage space is available; 2.00 GB needed, 1.00 GB available."},
      {"content locations add up",
       1610612736,
       0,
       {{'t', kGiB}, {'u', kGiB / 2}, {'i', 0}},
       {{u"T:", 1}, {u"U:", 1}, {u"I:", 2}},
       FeasibilityOk,
       u""},
      {"shared locations offer index space only",
       1,
       0,
       {{'t', 100 * kGiB}, {'i', kGiB}},
       {{u"T:", 3}, {u"I:", 2}},
       InsufficientContentSpace,
       u"Insufficient content file storage space is available; 0.00 GB needed, 0.00 GB available."},
      {"two decimals, rounded",
       1,
       5368710,
       {{'t', kGiB}, {'i', 0}},
       {{u"T:", 1}, {u"I:", 2}},
       InsufficientIndexSpace,
       u"Insufficient index file storage space is available; 0.01 GB needed, 0.00 GB available."},
  };
  for (const Case& c : cases) {
    // The same two files are rewritten for each case, so the sums to move are exactly the two
    // numbers of the case.
    WriteRecording("0000.mav", c.content);
    WriteRecording("0000.mvi", c.index);
    // Declared inside the loop and ahead of the check, so each case starts with a new seam and its
    // figures are in force while CheckAgainst runs.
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
  // The new layout must differ from the stored S:, or the check would end at once with nothing to
  // move and never need a location manager.
  ASSERT_EQ(manager->SetNewConfig(CComBSTR(u"Video"), 0, MakeSet({{u"T:", 1}, {u"I:", 2}})), S_OK);
  // An element without its end tag is not well-formed XML. It is written after the manager was
  // made and configured, so the failure falls into the check and not into the setup.
  WriteSettingsText("<MAV>");  // the check's own location manager reads it afresh
  DebugLines lines;
  // A mark that is no result of the check: it must still be there afterwards, as the null message
  // must, because a failing call leaves both outputs alone.
  LONG code = 42;
  BSTR message = nullptr;
  const HRESULT result = manager->CheckFeasibility(&code, &message);
  EXPECT_TRUE(FAILED(result));
  EXPECT_EQ(code, 42);
  EXPECT_EQ(message, nullptr);
  EXPECT_TRUE(lines.Contains(u"MavStorageMigrationManager(595): exception"));
}

TEST_F(MigrationFeasibility, RealVolumesGiveTheVerdictsToTheByte) {
  // The test runs itself again in a child process with this role. The mounts are made in the
  // child's private namespace, so the parent and the machine do not see them.
  if (ChildRole() == "mounted") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    for (char letter : {'t', 'i'}) {
      // 2 GiB less the fixed 1024 MB reserve: 1073741824 bytes free.
      const std::string mount = Root() + "/mnt/" + letter;
      ASSERT_EQ(MountTmpfs(mount, 2 * kGiB), "");
      // Points the letter away from the plain folder that SetUp gave it and to the tmpfs volume.
      MapDrive(letter, mount);
    }
    // The first case is half a GiB short, the second fits exactly and the third lacks one byte.
    // Two decimals cannot show one byte, so the third message prints 1.00 GB on both sides: the
    // decision is made on bytes, not on the printed figures.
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
    // The child ends here; what follows is the parent's part.
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  // The child's exit code carries its outcome: 0 means that the expectations above held there.
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

// Locations on one volume draw on one free space: two content targets on a 2 GiB volume with a
// 1024 MB reserve offer 1 GiB, not 2; a content and an index target on it share that 1 GiB.
TEST_F(MigrationFeasibility, TargetsOnOneVolumeOfferItsSpaceOnce) {
  if (ChildRole() == "mounted") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    const std::string one = Root() + "/mnt/one";
    const std::string other = Root() + "/mnt/other";
    ASSERT_EQ(MountTmpfs(one, 2 * kGiB), "");
    ASSERT_EQ(MountTmpfs(other, 2 * kGiB), "");
    // T:, U: and I: are different folders of one tmpfs and J: and K: of the other. Different paths
    // thus lead to the same volume, which comparing drive letters or paths would not reveal.
    for (const auto& [letter, folder] : std::vector<std::pair<char, std::string>>{
             {'t', one + "/t"}, {'u', one + "/u"}, {'i', one + "/i"}, {'j', other + "/j"}, {'k', other + "/k"}}) {
      std::filesystem::create_directories(folder);
      MapDrive(letter, folder);
    }
    // Content is served first and index gets the rest. With content of 0.75 GiB on the shared 1
    // GiB, 0.25 GiB remain: an index need of 0.50 GiB is short, and one of 0.25 GiB fits exactly.
    // With J: for the index the same 0.50 GiB fits, because that volume has its own 1 GiB.
    struct Case {
      const char* why;
      uint64_t content, index;
      std::vector<Entry> next;
      LONG code;
      std::u16string message;
    } cases[] = {
        {"two content targets on one volume",
         1610612736,
         4096,
         {{u"T:", 1}, {u"U:", 1}, {u"J:", 2}},
         InsufficientContentSpace,
         u"Insufficient content file storage space is available; 1.50 GB needed, 1.00 GB available."},
        {"two content targets on two volumes",
         1610612736,
         4096,
         {{u"T:", 1}, {u"K:", 1}, {u"J:", 2}},
         FeasibilityOk,
         u""},
        {"two index targets on one volume",
         4096,
         1610612736,
         {{u"K:", 1}, {u"T:", 2}, {u"U:", 3}},
         InsufficientIndexSpace,
         u"Insufficient index file storage space is available; 1.50 GB needed, 1.00 GB available."},
        {"content and index on one volume",
         805306368,
         536870912,
         {{u"T:", 1}, {u"I:", 2}},
         InsufficientIndexSpace,
         u"Insufficient index file storage space is available; 0.50 GB needed, 0.25 GB available."},
        {"content and index on one volume, room for both",
         805306368,
         268435456,
         {{u"T:", 1}, {u"I:", 2}},
         FeasibilityOk,
         u""},
        {"content and index on volumes of their own",
         805306368,
         536870912,
         {{u"T:", 1}, {u"J:", 2}},
         FeasibilityOk,
         u""},
    };
    for (const Case& c : cases) {
      WriteRecording("0000.mav", c.content);
      WriteRecording("0000.mvi", c.index);
      Verdict verdict = CheckAgainst(c.next);
      EXPECT_EQ(verdict.result, S_OK) << c.why;
      EXPECT_EQ(verdict.code, c.code) << c.why;
      EXPECT_EQ(verdict.message, c.message) << c.why;
    }
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

// A claimed drive whose disk is not mounted is an empty folder on the disk beneath: as a
// target or as a source it cannot be reached until the disk is back.
TEST_F(MigrationFeasibility, AClaimedLocationWithoutItsDiskCannotBeReached) {
  if (ChildRole() == "mounted") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    const std::string store = Root() + "/mnt/store";
    // T: is mapped to this mount point and not to the store, so after the unmount the letter still
    // leads to a folder, but to the empty one beneath.
    const std::string disk = Root() + "/mnt/disk";
    const std::string index = Root() + "/mnt/index";
    ASSERT_EQ(MountTmpfs(store, 2 * kGiB), "");
    ASSERT_EQ(MountTmpfs(index, 2 * kGiB), "");
    // T: is also a source in the second case, and a source without its storage folder would fail
    // even with the disk in place.
    std::filesystem::create_directories(store + "/Video");
    std::filesystem::create_directories(disk);
    // Binding the same store again brings back the same contents. A failing ASSERT in here leaves
    // just the lambda, not the test.
    auto mountDisk = [&] { ASSERT_EQ(mount(store.c_str(), disk.c_str(), nullptr, MS_BIND, nullptr), 0); };
    mountDisk();
    MapDrive('t', disk);
    MapDrive('i', index);
    std::u16string identity;
    storage::ClaimOutcome outcome;
    // The claim is made while the disk is mounted, so it belongs to the store's volume and not to
    // the folder under it.
    ASSERT_EQ(storage::ClaimLocationVolume(u"T:", &identity, &outcome), S_OK);
    WriteRecording("0000.mav", 4096);
    WriteRecording("0000.mvi", 4096);

    struct Case {
      const char* why;
      std::vector<Entry> stored, next;
      LONG code;
      std::u16string message;
    } cases[] = {
        {"a claimed target",
         {{u"S:", 3}},
         {{u"T:", 1}, {u"I:", 2}},
         TargetContentLocationInaccessible,
         u"Target content file location T: is inaccessible."},
        {"a claimed source",
         {{u"T:", 2}, {u"S:", 1}},
         {{u"S:", 1}, {u"I:", 2}},
         SourceIndexLocationInaccessible,
         u"Source index file location T: is inaccessible."},
    };
    for (const Case& c : cases) {
      WriteStoredLayout(u"Video", 1024, c.stored);
      // First shows that the layout is feasible with the disk in place, so that the later verdict
      // can come from the missing disk alone.
      Verdict mounted = CheckAgainst(c.next);
      EXPECT_EQ(mounted.code, FeasibilityOk) << c.why << ": " << U8(mounted.message);
      // Without flags the unmount is refused while something on the disk is in use, so it also
      // shows that the check before left nothing open there.
      ASSERT_EQ(umount2(disk.c_str(), 0), 0);
      Verdict unmounted = CheckAgainst(c.next);
      EXPECT_EQ(unmounted.result, S_OK) << c.why;
      EXPECT_EQ(unmounted.code, c.code) << c.why;
      EXPECT_EQ(unmounted.message, c.message) << c.why;
      // Restores the disk for the next case; the same check must then pass again without a new
      // claim.
      mountDisk();
      EXPECT_EQ(CheckAgainst(c.next).code, FeasibilityOk) << c.why;
    }
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

}  // namespace
}  // namespace mav::test
