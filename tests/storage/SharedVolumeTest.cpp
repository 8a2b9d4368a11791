// Several locations on one volume: the index sums take each volume's space once, on real tmpfs
// volumes and bind mounts, while the choice weighs every location as before.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "LocationManagerTestSupport.h"
#include "SpaceTestSupport.h"
#include "platform/VolumeIdentity.h"
#include "support/BtrfsVolume.h"
#include "support/TestSupport.h"
#include "support/TmpfsVolume.h"

using namespace mav::test;

namespace {

constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070027);
constexpr ULONGLONG kChannelSpace = 104857600;

struct IndexSpace {
  HRESULT result;
  ULONGLONG available;
  ULONGLONG required;
};

IndexSpace CheckIndexSpace(IMavStorageLocationManager* manager) {
  IndexSpace space{E_FAIL, 1, 1};
  space.result = manager->CheckIndexSpace(&space.available, &space.required);
  return space;
}

HRESULT SelectEventIndex(IMavStorageLocationManager* manager) {
  return manager->SelectStorageLocation(MavStm_Event, MavTrk_EventIndex, 0, nullptr, nullptr);
}

// Empty 2 GiB volumes with a fixed 1024 MB reserve: 1 GiB above the reserve on each. "shared"
// holds two index folders and is bound once more elsewhere; "own" is a volume of its own.
TEST(SharedVolume, AVolumeAddsItsIndexSpaceOnce) {
  if (ChildRole() == "mounted") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ScopedDefaultPercentages defaults;
    const std::string shared = Root() + "/mnt/shared";
    const std::string own = Root() + "/mnt/own";
    const std::string bound = Root() + "/mnt/bound";
    ASSERT_EQ(MountTmpfs(shared, 2 * kGiB), "");
    ASSERT_EQ(MountTmpfs(own, 2 * kGiB), "");
    MakeFolders(shared + "/a");
    MakeFolders(shared + "/b");
    MakeFolders(bound);
    ASSERT_EQ(mount(shared.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr), 0);

    struct Case {
      const char* why;
      std::vector<std::string> indexLocations;
      int channels;
      ULONGLONG available;
      HRESULT result;
    } cases[] = {
        {"two folders of one volume", {shared + "/a", shared + "/b"}, 10, kGiB, S_FALSE},
        {"one volume bound twice", {shared + "/a", bound + "/b", shared}, 9, kGiB, S_OK},
        {"two volumes", {shared + "/a", own, shared + "/b"}, 10, 2 * kGiB, S_OK},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.why);
      Recorder recorder;
      recorder.indexLocations = c.indexLocations;
      recorder.contentLocations = {Root()};
      recorder.leaveSpaceFree = 1024;
      recorder.channels = c.channels;
      WriteSettings(recorder);
      auto manager = NewManager();
      ASSERT_EQ(manager->Initialize(0, 0), S_OK);
      IndexSpace space = CheckIndexSpace(manager);
      EXPECT_EQ(space.available, c.available);
      EXPECT_EQ(space.required, (c.channels + 1) * kChannelSpace);
      EXPECT_EQ(space.result, c.result);
      // Each location still has the whole volume's figures, and the choice weighs them so.
      for (const std::string& path : c.indexLocations) EXPECT_EQ(FiguresOf(manager, path).freeBytes, kGiB) << path;
    }

    // The event index share is 10 % of a capacity of 1 GiB (107374182 bytes), not of 2 GiB:
    // 100 MiB kept for the event index and 3 MiB of files are past it.
    ScopedDatabase database;
    Recorder recorder;
    recorder.indexLocations = {shared + "/a", shared + "/b"};
    recorder.contentLocations = {Root()};
    recorder.leaveSpaceFree = 1024;
    WriteSettings(recorder);
    auto manager = NewManager();
    ASSERT_EQ(manager->Initialize(0, 0), S_OK);
    EXPECT_EQ(SelectEventIndex(manager), S_OK);
    database.AddFile(shared + "/a", 1, MavStm_Event, MavTrk_EventIndex, 3 * kMiB);
    EXPECT_EQ(SelectEventIndex(manager), kDiskFull);
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

TEST(SharedVolume, TheChoiceWeighsLocationsOnOneVolumeEachAsBefore) {
  if (ChildRole() == "mounted") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ScopedDefaultPercentages defaults;
    const std::string shared = Root() + "/mnt/shared";
    const std::string own = Root() + "/mnt/own";
    ASSERT_EQ(MountTmpfs(shared, 2 * kGiB), "");
    ASSERT_EQ(MountTmpfs(own, 2 * kGiB), "");
    MakeFolders(shared + "/a");
    MakeFolders(shared + "/b");
    Recorder recorder;
    recorder.contentLocations = {shared + "/a", shared + "/b", own};
    recorder.leaveSpaceFree = 1024;
    WriteSettings(recorder);
    auto manager = NewManager();
    ASSERT_EQ(manager->Initialize(0, 0), S_OK);
    for (const std::string& path : recorder.contentLocations) {
      LocationFigures figures = FiguresOf(manager, path);
      EXPECT_EQ(figures.usableBytes, kGiB) << path;
      EXPECT_DOUBLE_EQ(figures.weight, 1.0 / 3) << path;
    }
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

// btrfs subvolumes each have a device number of their own but share one file system's space.
TEST(SharedVolume, SubvolumesOfOneBtrfsShareItsSpace) {
  if (ChildRole() == "mounted") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    const std::string top = Root() + "/mnt/btrfs";
    mav::test::BtrfsVolume btrfs(Root() + "/btrfs.img", top);
    ASSERT_EQ(btrfs.Error(), "");
    ASSERT_EQ(btrfs.MakeSubvolume(top + "/a"), "");
    ASSERT_EQ(btrfs.MakeSubvolume(top + "/b"), "");
    struct stat a, b;
    ASSERT_EQ(stat((top + "/a").c_str(), &a), 0);
    ASSERT_EQ(stat((top + "/b").c_str(), &b), 0);
    ASSERT_NE(a.st_dev, b.st_dev);  // what made device numbers alone count a btrfs twice

    mav::platform::VolumeIdentity first, second, whole;
    ASSERT_TRUE(mav::platform::GetVolumeIdentity(U16(top + "/a").c_str(), &first));
    ASSERT_TRUE(mav::platform::GetVolumeIdentity(U16(top + "/b").c_str(), &second));
    ASSERT_TRUE(mav::platform::GetVolumeIdentity(U16(top).c_str(), &whole));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, whole);
    mav::platform::VolumeIdentity tmp;
    ASSERT_TRUE(mav::platform::GetVolumeIdentity(U16(Root()).c_str(), &tmp));
    EXPECT_NE(first, tmp);

    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ScopedDefaultPercentages defaults;
    auto available = [&](const std::vector<std::string>& indexLocations) {
      Recorder recorder;
      recorder.indexLocations = indexLocations;
      recorder.contentLocations = {Root()};
      WriteSettings(recorder);
      auto manager = NewManager();
      EXPECT_EQ(manager->Initialize(0, 0), S_OK);
      return CheckIndexSpace(manager).available;
    };
    const ULONGLONG one = available({top + "/a"});
    EXPECT_GT(one, 0u);
    EXPECT_EQ(available({top + "/a", top + "/b", top}), one);
    return;
  }
  if (const std::string why = mav::test::BtrfsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

}  // namespace
