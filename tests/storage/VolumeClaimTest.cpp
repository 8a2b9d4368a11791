// A claimed location whose disk is not mounted: its mount point is an empty folder on the disk
// beneath, and the location manager must take it for an unreadable volume, not for room; the
// same for a location below a mount point of the machine's fstab or mount units. Real tmpfs
// volumes, bound onto the location's folder and taken away again.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "LocationManagerTestSupport.h"
#include "SpaceTestSupport.h"
#include "storage/ExpectedMounts.h"
#include "storage/VolumeClaim.h"
#include "storage/VolumeClaims.h"
#include "storage/VolumeMarker.h"
#include "support/AppLogRecorder.h"
#include "support/MachineMounts.h"
#include "support/TestSupport.h"
#include "support/TmpfsVolume.h"
#include "support/VolumeSeam.h"

using namespace mav::test;

namespace {

constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070027);
constexpr HRESULT kNotReady = static_cast<HRESULT>(0x80070015);
constexpr LONG kTrack = 1;  // every location holds both kinds here

struct Measured {
  StorageLocationData record;
  size_t errorLines;
};

size_t ErrorLines(const RecordingAppLog& appLog, const std::string& path, HRESULT result) {
  size_t lines = 0;
  for (const auto& entry : appLog.Entries()) lines += IsVolumeErrorLine(entry.text, path, result);
  return lines;
}

Measured Measure(IMavStorageLocationManager* manager, const std::string& path) {
  RecordingAppLog appLog;
  ScopedAppLog scoped(&appLog);
  Measured measured{};
  measured.record.path = SysAllocString(U16(path).c_str());
  measured.record.type = 3;
  measured.record.weight = 0.5;
  EXPECT_EQ(manager->GetLocationStatistics(&measured.record), S_OK);
  SysFreeString(measured.record.path);
  measured.record.path = nullptr;
  measured.errorLines = ErrorLines(appLog, path, kNotReady);
  EXPECT_EQ(appLog.Entries().size(), measured.errorLines) << path;
  return measured;
}

std::string Select(IMavStorageLocationManager* manager, HRESULT* result = nullptr) {
  BSTR path = nullptr;
  HRESULT hr = manager->SelectStorageLocation(1, kTrack, 0, nullptr, &path);
  if (result) *result = hr;
  std::string chosen = path ? U8(path) : "";
  SysFreeString(path);
  return chosen;
}

// What the checks shared by several tests reach: the folders, the disk, a manager.
class VolumeClaim : public ::testing::Test {
 public:
  const std::string& Disk() const { return m_disk; }
  const std::string& Other() const { return m_other; }

  // The tmpfs lives at store; bound onto disk it is the location's volume, and without the
  // bind disk is the empty folder beneath. R: is the same folder under another name.
  void Mount() { ASSERT_EQ(mount(m_store.c_str(), m_disk.c_str(), nullptr, MS_BIND, nullptr), 0); }
  void Unmount() { ASSERT_EQ(umount2(m_disk.c_str(), 0), 0); }

  // The claimed disk first, so that it has the smallest location id: a draw of 0 takes it
  // whenever it may be taken.
  CComPtr<IMavStorageLocationManager> Start(const std::vector<std::string>& locations = {}) {
    Recorder recorder;
    recorder.contentLocations = locations.empty() ? std::vector<std::string>{m_disk, m_other, "R:"} : locations;
    WriteSettings(recorder);
    auto manager = NewManager();
    EXPECT_EQ(manager->Initialize(0, 0), S_OK);
    return manager;
  }

 protected:
  void SetUpVolumes() {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(MountTmpfs(m_store, 64 * kMiB), "");
    MakeFolders(m_disk);
    MakeFolders(m_other);
    MakeFolders(Root() + "/dosdevices");
    ASSERT_EQ(symlink(m_disk.c_str(), (Root() + "/dosdevices/r:").c_str()), 0);
    Mount();
  }

  void Claim(const std::string& path) {
    std::u16string identity;
    mav::storage::ClaimOutcome outcome;
    ASSERT_EQ(mav::storage::ClaimLocationVolume(U16(path).c_str(), &identity, &outcome), S_OK);
    ASSERT_EQ(outcome, mav::storage::ClaimOutcome::Claimed);
  }

  ScopedDefaultPercentages m_defaults;
  const std::string m_store = Root() + "/mnt/store";
  const std::string m_disk = Root() + "/mnt/disk";
  const std::string m_other = Root() + "/other";
};

TEST_F(VolumeClaim, AClaimedLocationWithoutItsDiskIsNotReadyEverywhere) {
  if (ChildRole() == "mounted") {
    SetUpVolumes();
    ScopedDatabase database;
    Claim(m_disk);
    auto running = Start();  // started while the disk is there
    EXPECT_EQ(running->CheckStorageLocations(), S_OK);
    EXPECT_EQ(FiguresOf(running, m_disk).lastFailureTicks, 0u);
    EXPECT_EQ(Ticks(Measure(running, m_disk).record.lastFailureTime), 0u);

    Unmount();
    ASSERT_FALSE(PathExists(m_disk + "/.mavstorage-volume"));
    ASSERT_TRUE(PathExists(m_disk));

    // The measurement: a failure mark, weight 0, one line with ERROR_NOT_READY.
    const ULONGLONG before = NowTicks();
    Measured gone = Measure(running, m_disk);
    EXPECT_GE(Ticks(gone.record.lastFailureTime), before);
    EXPECT_EQ(gone.record.weight, 0.0);
    EXPECT_EQ(gone.errorLines, 1u);
    // The same folder under a name nobody claimed answers as it always did.
    Measured alias = Measure(running, "R:");
    EXPECT_EQ(Ticks(alias.record.lastFailureTime), 0u);
    EXPECT_EQ(alias.errorLines, 0u);
    EXPECT_GT(alias.record.freeBytes, 0u);

    // The location check fails, with one line.
    {
      RecordingAppLog appLog;
      ScopedAppLog scoped(&appLog);
      EXPECT_EQ(running->CheckStorageLocations(), S_FALSE);
      EXPECT_EQ(ErrorLines(appLog, m_disk, kNotReady), 1u);
      EXPECT_EQ(appLog.Entries().size(), 1u);
    }

    // The choice passes it over: its weighing marks it, and a draw of 0 goes on to the next.
    {
      VolumeSeam seam;
      auto manager = Start();
      LocationFigures figures = FiguresOf(manager, m_disk);
      EXPECT_NE(figures.lastFailureTicks, 0u);
      EXPECT_EQ(figures.weight, 0.0);
      seam.QueueDraws({0});
      EXPECT_NE(Select(manager), m_disk);
      for (int i = 0; i < 40; ++i) EXPECT_NE(Select(manager), m_disk);
    }
    // Alone, it is probed, refused with the raw code, and nothing is left to choose.
    {
      RecordingAppLog appLog;
      ScopedAppLog scoped(&appLog);
      auto alone = Start({m_disk});
      HRESULT result = S_OK;
      EXPECT_EQ(Select(alone, &result), "");
      EXPECT_EQ(result, kDiskFull);
      size_t probes = 0;
      for (const auto& entry : appLog.Entries())
        probes += entry.text == U16("Problem reading volume " + m_disk + " (0x00000015).");
      EXPECT_EQ(probes, 1u);
    }

    // Back on its folder, the disk is healthy again, for the running manager too.
    Mount();
    EXPECT_EQ(running->CheckStorageLocations(), S_OK);
    Measured back = Measure(running, m_disk);
    EXPECT_EQ(Ticks(back.record.lastFailureTime), 0u);
    EXPECT_EQ(back.errorLines, 0u);
    {
      VolumeSeam seam;
      auto manager = Start();
      EXPECT_EQ(FiguresOf(manager, m_disk).lastFailureTicks, 0u);
      seam.QueueDraws({0});
      EXPECT_EQ(Select(manager), m_disk);
    }
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

// A claim made while a manager runs reaches the managers created after it; the marker is
// looked at every time, and one that does not match is held against the registry's claim of
// the moment, so a release or a new claim counts at once.
TEST_F(VolumeClaim, ClaimsAreReadWhenAManagerStartsAndMarkersAtEachQuestion) {
  if (ChildRole() == "mounted") {
    SetUpVolumes();
    ScopedDatabase database;
    auto before = Start();
    Claim(m_disk);
    Unmount();
    EXPECT_EQ(before->CheckStorageLocations(), S_OK);  // the empty folder, as before the claim
    EXPECT_EQ(Measure(before, m_disk).errorLines, 0u);
    auto after = Start();
    EXPECT_EQ(after->CheckStorageLocations(), S_FALSE);
    EXPECT_EQ(Measure(after, m_disk).errorLines, 1u);

    // Released while it runs (and while its disk is away, so the marker stays on the disk), the
    // location is as if never claimed. Claimed again with the disk back, the marker there is
    // taken over; released with the disk there, the marker goes; claimed anew, with a new
    // identity, the running manager follows the new claim.
    mav::storage::ReleaseOutcome released;
    ASSERT_EQ(mav::storage::ReleaseLocationVolume(U16(m_disk).c_str(), &released), S_OK);
    EXPECT_EQ(released, mav::storage::ReleaseOutcome::ReleasedMarkerLeft);
    EXPECT_EQ(after->CheckStorageLocations(), S_OK);
    Mount();
    const std::string marker = m_disk + "/.mavstorage-volume";
    const std::string kept = ReadFileText(marker);
    std::u16string identity;
    mav::storage::ClaimOutcome outcome;
    ASSERT_EQ(mav::storage::ClaimLocationVolume(U16(m_disk).c_str(), &identity, &outcome), S_OK);
    EXPECT_EQ(outcome, mav::storage::ClaimOutcome::Adopted);
    EXPECT_EQ(ReadFileText(marker), kept);
    EXPECT_EQ(kept.substr(0, identity.size()), U8(identity));
    Unmount();
    EXPECT_EQ(after->CheckStorageLocations(), S_FALSE);
    Mount();
    ASSERT_EQ(mav::storage::ReleaseLocationVolume(U16(m_disk).c_str(), &released), S_OK);
    EXPECT_EQ(released, mav::storage::ReleaseOutcome::Released);
    EXPECT_FALSE(PathExists(marker));
    EXPECT_EQ(after->CheckStorageLocations(), S_OK);
    Claim(m_disk);
    EXPECT_NE(ReadFileText(marker), kept);
    EXPECT_EQ(after->CheckStorageLocations(), S_OK);
    EXPECT_EQ(Measure(after, m_disk).errorLines, 0u);
    Unmount();
    EXPECT_EQ(after->CheckStorageLocations(), S_FALSE);
    Mount();

    // A marker of another identity is no better than none.
    Mount();
    EXPECT_EQ(after->CheckStorageLocations(), S_OK);
    WriteFileText(marker, "{00000000-0000-4000-8000-000000000000}\n");
    EXPECT_EQ(after->CheckStorageLocations(), S_FALSE);
    EXPECT_EQ(Measure(after, m_disk).errorLines, 1u);
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

// The location check names a claimed location whose marker is away in one line, as every
// other question about its volume does; a folder that is simply not there is told by the
// answer alone. No mounts needed: a marker taken away is a disk that is not mounted.
TEST(VolumeClaimCheck, TheCheckNamesAClaimedLocationWithoutItsMarkerAndNoMissingFolder) {
  enum Marker { kThere, kAway, kAnothers, kNoFolder };
  const struct {
    const char* what;
    Marker marker;
    HRESULT result;
    size_t lines;  // of ERROR_NOT_READY naming the location
  } cases[] = {
      {"claimed, its marker there", kThere, S_OK, 0},
      {"claimed, its marker away", kAway, S_FALSE, 1},
      {"claimed, another claim's marker", kAnothers, S_FALSE, 1},
      {"unclaimed, the folder not there", kNoFolder, S_FALSE, 0},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string location = Root() + "/check/location" + std::to_string(index++);
    const std::string marker = location + "/.mavstorage-volume";
    if (c.marker != kNoFolder) {
      MakeFolders(location);
      std::u16string identity;
      mav::storage::ClaimOutcome outcome;
      ASSERT_EQ(mav::storage::ClaimLocationVolume(U16(location).c_str(), &identity, &outcome), S_OK);
    }
    if (c.marker == kAway) {
      ASSERT_EQ(unlink(marker.c_str()), 0);
    }
    if (c.marker == kAnothers) WriteFileText(marker, "{00000000-0000-4000-8000-000000000000}\n");
    Recorder recorder;
    recorder.contentLocations = {location};
    WriteSettings(recorder);
    auto manager = NewManager();
    ASSERT_EQ(manager->Initialize(0, 0), S_OK);
    RecordingAppLog appLog;
    ScopedAppLog scoped(&appLog);
    EXPECT_EQ(manager->CheckStorageLocations(), c.result);
    EXPECT_EQ(ErrorLines(appLog, location, kNotReady), c.lines);
    EXPECT_EQ(appLog.Entries().size(), c.lines);
  }
}

// A claim covers its folder and the folders below it, compared by whole components with ASCII
// case folded, the nearest claim first.
TEST(VolumeClaimCover, AClaimCoversItsFolderAndTheFoldersBelowByWholeComponents) {
  mav::storage::VolumeClaims claims;
  claims.Add(u"D:", u"{D}");
  claims.Add(u"D:\\Index", u"{INDEX}");
  claims.Add(u"/srv/rec1/", u"{REC1}");
  claims.Add(u"\\\\server\\share", u"{SHARE}");
  const struct {
    const char16_t* path;
    const char16_t* identity;  // null: not covered
  } cases[] = {
      {u"D:", u"{D}"},
      {u"d:\\", u"{D}"},
      {u"D:\\Content", u"{D}"},
      {u"d:/content/Video", u"{D}"},
      {u"D:\\Index", u"{INDEX}"},
      {u"D:\\index\\Video", u"{INDEX}"},
      {u"D:\\Indexes", u"{D}"},
      {u"DE:", nullptr},
      {u"E:\\Content", nullptr},
      {u"/srv/rec1", u"{REC1}"},
      {u"/srv/rec1/Video/ch01", u"{REC1}"},
      {u"/SRV/REC1", u"{REC1}"},
      {u"/srv/rec10", nullptr},
      {u"/srv", nullptr},
      {u"/", nullptr},
      {u"\\\\server\\share\\Video", u"{SHARE}"},
      {u"\\\\server\\shared", nullptr},
      {u"", nullptr},
  };
  for (const auto& c : cases) {
    const mav::storage::VolumeClaim* claim = claims.Find(c.path);
    if (!c.identity) {
      EXPECT_EQ(claim, nullptr) << U8(c.path) << " covered by " << (claim ? U8(claim->path) : "");
      continue;
    }
    ASSERT_NE(claim, nullptr) << U8(c.path);
    EXPECT_EQ(claim->identity, c.identity) << U8(c.path);
  }
  // A claim of the root covers every native path; an exact lookup covers nothing below.
  claims.Add(u"/", u"{ROOT}");
  ASSERT_NE(claims.Find(u"/srv"), nullptr);
  EXPECT_EQ(claims.Find(u"/srv")->identity, u"{ROOT}");
  EXPECT_EQ(claims.FindExact(u"D:\\Content"), nullptr);
  ASSERT_NE(claims.FindExact(u"d:\\"), nullptr);
}

TEST(ExpectedMountsText, NamesTheMountPointsOfAnFstabAndOfAMountUnit) {
  EXPECT_EQ(mav::storage::FstabMountPoints("# /etc/fstab\n"
                                           "UUID=1 / ext4 errors=remount-ro 0 1\n"
                                           "  UUID=2   /boot/efi vfat umask=0077 0 1\n"
                                           "/dev/sdb1 /mnt/disk1 ext4 defaults,nofail 0 2\n"
                                           "/swapfile none swap sw 0 0\n"
                                           "/dev/sdc1 swap swap sw 0 0\n"
                                           "LABEL=rec /srv/rec\\040two xfs noauto 0 0\n"
                                           "server:/export /mnt/nfs nfs defaults 0 0\n"
                                           "/srv/a /srv/b none bind 0 0\n"
                                           "#/dev/sdd1 /mnt/old ext4 defaults 0 0\n"
                                           "broken-line-without-a-mount-point\n"),
            (std::vector<std::string>{"/boot/efi", "/mnt/disk1", "/srv/rec two", "/mnt/nfs", "/srv/b"}));
  EXPECT_EQ(mav::storage::FstabMountPoints(""), std::vector<std::string>{});
  EXPECT_EQ(mav::storage::FstabMountPoints("# UNCONFIGURED FSTAB FOR BASE SYSTEM\n"), std::vector<std::string>{});

  const struct {
    const char* unit;
    const char* where;
  } units[] = {
      {"[Unit]\nDescription=Disk\n[Mount]\nWhat=/dev/sdb1\nWhere=/mnt/disk1\nType=ext4\n", "/mnt/disk1"},
      {"[Mount]\n  Where = /srv/rec1  \r\n", "/srv/rec1"},
      {"[Mount]\nWhere=\"/srv/rec 2\"\n", "/srv/rec 2"},
      {"[Mount]\nWhere=/first\nWhere=/second\n", "/second"},
      {"[Unit]\nWhere=/not-in-mount\n[Install]\nWhere=/nor-here\n", ""},
      {"[Mount]\n# Where=/commented\n; Where=/also\n", ""},
      {"", ""},
  };
  for (const auto& u : units) EXPECT_EQ(mav::storage::MountUnitWhere(u.unit), u.where) << u.unit;
}

// One claim of a disk covers the locations in its folders; the marker is looked for where the
// claim put it. With the disk away, a folder of the same name made beneath (by hand, or by a
// program that wrote there) is not the location.
TEST_F(VolumeClaim, OneClaimOfADiskCoversTheLocationsBelowIt) {
  if (ChildRole() == "mounted") {
    SetUpVolumes();
    ScopedDatabase database;
    const std::string content = m_disk + "/Content";
    MakeFolders(content);
    Claim(m_disk);
    auto running = Start({content, m_other});
    EXPECT_EQ(running->CheckStorageLocations(), S_OK);
    EXPECT_FALSE(PathExists(content + "/.mavstorage-volume")) << "one marker, at the claimed folder";

    Unmount();
    MakeFolders(content);  // on the disk beneath
    EXPECT_EQ(running->CheckStorageLocations(), S_FALSE);
    Measured gone = Measure(running, content);
    EXPECT_NE(Ticks(gone.record.lastFailureTime), 0u);
    EXPECT_EQ(gone.errorLines, 1u);
    {
      VolumeSeam seam;
      auto manager = Start({content, m_other});
      seam.QueueDraws({0});
      for (int i = 0; i < 20; ++i) EXPECT_EQ(Select(manager), m_other);
    }

    Mount();
    EXPECT_EQ(running->CheckStorageLocations(), S_OK);
    EXPECT_EQ(Measure(running, content).errorLines, 0u);
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

// Unclaimed, a location below a mount point that the machine mounts (fstab, a mount unit) is
// not ready while nothing is mounted there, for a manager that started with the disk there and
// for one that started without it; the other locations cost nothing more.
void ExpectNotReadyWhileNothingIsMounted(VolumeClaim& test) {
  ScopedDatabase database;
  const std::string video = test.Disk() + "/Video";
  MakeFolders(video);
  auto running = test.Start({test.Disk(), video, test.Other()});
  EXPECT_EQ(running->CheckStorageLocations(), S_OK);
  {
    VolumeSeam seam;
    auto manager = test.Start({test.Disk(), test.Other()});
    seam.QueueDraws({0});
    EXPECT_EQ(Select(manager), test.Disk());
  }

  test.Unmount();
  MakeFolders(video);  // beneath, as a recorder writing on would have made it
  EXPECT_EQ(running->CheckStorageLocations(), S_FALSE);
  EXPECT_EQ(Measure(running, test.Disk()).errorLines, 1u);
  EXPECT_EQ(Measure(running, video).errorLines, 1u);
  EXPECT_EQ(Measure(running, test.Other()).errorLines, 0u);
  {
    VolumeSeam seam;
    auto manager = test.Start({test.Disk(), video, test.Other()});
    seam.QueueDraws({0});
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Select(manager), test.Other());
  }

  test.Mount();
  EXPECT_EQ(running->CheckStorageLocations(), S_OK);
  EXPECT_EQ(Measure(running, video).errorLines, 0u);
}

TEST_F(VolumeClaim, AnUnclaimedLocationBelowAnFstabMountIsNotReadyWhileNothingIsMountedThere) {
  if (ChildRole() == "mounted") {
    SetUpVolumes();
    ASSERT_EQ(UseMachineFstab("UUID=1 / ext4 defaults 0 1\n/dev/disk/by-label/rec " + Disk() + " ext4 nofail 0 2\n"),
              "");
    ExpectNotReadyWhileNothingIsMounted(*this);
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

TEST_F(VolumeClaim, AnUnclaimedLocationBelowAMountUnitIsNotReadyWhileNothingIsMountedThere) {
  if (ChildRole() == "mounted") {
    SetUpVolumes();
    ASSERT_EQ(UseMachineFstab("# no disks here\n"), "");
    ASSERT_EQ(AddMountUnit("rec.mount", Disk()), "");
    ExpectNotReadyWhileNothingIsMounted(*this);
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  if (!PathExists("/etc/systemd/system")) GTEST_SKIP() << "no /etc/systemd/system to hold a mount unit";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

}  // namespace
