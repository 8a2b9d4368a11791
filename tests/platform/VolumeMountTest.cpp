// Which mount a folder lies on: the mount table read as the kernel writes it, and real tmpfs
// volumes and bind mounts reached through their paths and through drive links.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/SystemCalls.h"
#include "platform/VolumeMount.h"
#include "support/BareRoot.h"
#include "support/FaultInjection.h"
#include "support/ScopedDrive.h"
#include "support/TestSupport.h"
#include "support/TmpfsVolume.h"

using namespace mav::test;
using mav::platform::FindMount;
using mav::platform::VolumeMount;
using mav::test::FailNthCall;

namespace {

const unsigned long long kRootDevice = makedev(8, 1);
const unsigned long long kDataDevice = makedev(8, 17);

// A root on sda1, a data disk on sdb1 at "/mnt/data disk" (the space escaped as the kernel
// writes it), a tmpfs over /mnt/over, later hidden by a second one at the same place, and a
// bind of the data disk at /srv/video.
const std::string kTable =
    "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "22 21 0:5 / /proc rw,nosuid - proc proc rw\n"
    "30 21 8:17 / /mnt/data\\040disk rw,relatime shared:9 master:2 - ext4 /dev/sdb1 rw\n"
    "31 21 0:40 / /mnt/over rw - tmpfs first rw,size=1024k\n"
    "32 31 0:41 / /mnt/over rw - tmpfs second rw,size=2048k\n"
    "33 21 8:17 /video /srv/video rw - ext4 /dev/sdb1 rw\n"
    "34 21 0:42 / /mnt/odd rw - fuse.mirror back\\134slash rw\n"
    "garbage that is not a mount line\n";

TEST(VolumeMount, TheTableGivesTheMountThatAnswersForAFolder) {
  struct Case {
    const char* folder;
    unsigned long long device;
    const char* mountPoint;  // "" for none
    const char* source;
    const char* type;
  } cases[] = {
      {"/", kRootDevice, "/", "/dev/sda1", "ext4"},
      {"/home/rec", kRootDevice, "/", "/dev/sda1", "ext4"},
      {"/mnt/data disk/Video", kDataDevice, "/mnt/data disk", "/dev/sdb1", "ext4"},
      {"/mnt/data disk", kDataDevice, "/mnt/data disk", "/dev/sdb1", "ext4"},
      {"/mnt/data", kRootDevice, "/", "/dev/sda1", "ext4"},             // a prefix, not a folder above
      {"/mnt/data disk2", kRootDevice, "/", "/dev/sda1", "ext4"},       // likewise
      {"/mnt/over/x", makedev(0, 41), "/mnt/over", "second", "tmpfs"},  // the mount on top
      {"/srv/video/2027", kDataDevice, "/srv/video", "/dev/sdb1", "ext4"},
      {"/mnt/odd/f", makedev(0, 42), "/mnt/odd", "back\\slash", "fuse.mirror"},
      // A device no line names (a btrfs subvolume below its mount): the folder's mount by path.
      {"/mnt/data disk/sub", makedev(0, 99), "/mnt/data disk", "/dev/sdb1", "ext4"},
      {"relative/path", kRootDevice, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    VolumeMount mount;
    mount.folder = "kept";
    const bool found = FindMount(kTable, c.folder, c.device, &mount);
    EXPECT_EQ(found, *c.mountPoint != '\0');
    if (!found) continue;
    EXPECT_EQ(mount.mountPoint, c.mountPoint);
    EXPECT_EQ(mount.source, c.source);
    EXPECT_EQ(mount.type, c.type);
    EXPECT_EQ(mount.folder, "kept");
  }
  VolumeMount mount;
  EXPECT_FALSE(FindMount("", "/", kRootDevice, &mount));
}

// A folder's own device wins over a later mount of another that also holds it by path: a
// table listed out of mount order still names the file system the folder is on.
TEST(VolumeMount, TheFoldersOwnDeviceWinsOverALaterLine) {
  const std::string table =
      "40 1 0:50 / /data rw - tmpfs inner rw\n"
      "41 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
  VolumeMount mount;
  ASSERT_TRUE(FindMount(table, "/data/x", makedev(0, 50), &mount));
  EXPECT_EQ(mount.source, "inner");
}

VolumeMount Ask(const std::u16string& path) {
  VolumeMount mount;
  SetLastError(ERROR_SUCCESS);
  EXPECT_TRUE(mav::platform::GetVolumeMount(path.c_str(), &mount)) << U8(path) << ": " << GetLastError();
  return mount;
}

TEST(VolumeMount, RealTmpfsVolumesAndABindMountThroughPathsAndDrives) {
  if (ChildRole() == "mounted") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    TempFolder folder;
    const std::string disk = folder / "disk one";  // a space, escaped in the table
    const std::string bound = folder / "bound";
    ASSERT_EQ(MountTmpfs(disk, 8 * 1048576ull), "");
    ASSERT_EQ(MountTmpfs(disk + "/inner", 4 * 1048576ull), "");
    MakeFolders(disk + "/Video");
    MakeFolders(bound);
    ASSERT_EQ(mount(disk.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr), 0);
    ScopedDrive drive('k', disk + "/Video");
    struct Case {
      std::u16string path;
      std::string folder;
      std::string mountPoint;
    } cases[] = {
        {U16(disk + "/Video"), disk + "/Video", disk},
        {U16(disk + "\\Video\\"), disk + "/Video", disk},  // the form the manager asks in
        {u"K:", disk + "/Video", disk},                    // the drive's link followed
        {u"k:\\", disk + "/Video", disk},
        {U16(disk + "/inner"), disk + "/inner", disk + "/inner"},
        {U16(bound + "/Video"), bound + "/Video", bound},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(U8(c.path));
      VolumeMount mount = Ask(c.path);
      EXPECT_EQ(mount.folder, c.folder);
      EXPECT_EQ(mount.mountPoint, c.mountPoint);
      EXPECT_EQ(mount.source, "tmpfs");
      EXPECT_EQ(mount.type, "tmpfs");
    }
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

std::string DeviceOf(const std::string& folder) {
  struct stat status;
  EXPECT_EQ(stat(folder.c_str(), &status), 0) << folder;
  return std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
}

std::string TypeOf(const std::string& folder) {
  struct statfs figures;
  EXPECT_EQ(statfs(folder.c_str(), &figures), 0) << folder;
  return mav::platform::FileSystemTypeName(static_cast<unsigned long>(figures.f_type));
}

// A mount line above it where the table has one; in a root the table leaves out (a chroot
// into a plain folder), the folder's device and type as the kernel gives them, and no more.
TEST(VolumeMount, AnyFolderLiesOnAMountAboveIt) {
  TempFolder folder;
  MakeFolders(folder / "a");
  ASSERT_EQ(symlink((folder / "a").c_str(), (folder / "link").c_str()), 0);
  VolumeMount mount = Ask(U16(folder / "link"));
  char* real = realpath((folder / "a").c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(mount.folder, real);
  std::free(real);
  EXPECT_EQ(mount.device, DeviceOf(folder / "a"));
  EXPECT_FALSE(mount.type.empty());
  EXPECT_EQ(mount.listed, !InBareRoot());
  if (mount.listed) {
    EXPECT_EQ(mount.folder.compare(0, mount.mountPoint.size(), mount.mountPoint), 0) << mount.mountPoint;
    EXPECT_FALSE(mount.mountPoint.empty());
    EXPECT_FALSE(mount.source.empty());
  } else {
    EXPECT_EQ(mount.mountPoint, "");
    EXPECT_EQ(mount.source, "");
    EXPECT_EQ(mount.type, TypeOf(folder / "a"));
  }
}

// The mount table of a chroot into a plain folder, as debootstrap makes one: the file systems
// mounted inside it, and none that holds its root.
const std::string kChrootTable =
    "102 101 0:51 / /proc rw,relatime - proc proc rw\n"
    "103 101 0:9 / /dev rw,relatime - devtmpfs udev rw,size=12330356k\n"
    "104 103 0:28 / /dev/pts rw,relatime - devpts devpts rw,mode=600\n";

// The mount table a call reads, for as long as it lives: the file at path in place of the
// process's own.
class ScopedMountTable {
 public:
  explicit ScopedMountTable(const std::string& path) {
    s_path = path;
    mav::platform::Sys().open = Open;
  }
  ~ScopedMountTable() { mav::platform::Sys().open = mav::platform::DefaultSystemCalls().open; }
  ScopedMountTable(const ScopedMountTable&) = delete;
  ScopedMountTable& operator=(const ScopedMountTable&) = delete;

 private:
  static int Open(const char* path, int flags, mode_t mode) {
    const bool table = std::string(path) == "/proc/self/mountinfo";
    return mav::platform::DefaultSystemCalls().open(table ? s_path.c_str() : path, flags, mode);
  }
  static inline std::string s_path;
};

TEST(VolumeMount, AFolderNoMountLineCoversKeepsItsDeviceAndType) {
  TempFolder folder;
  MakeFolders(folder / "Video");
  VolumeMount mount;
  EXPECT_FALSE(FindMount(kChrootTable, folder / "Video", 0, &mount));
  EXPECT_FALSE(FindMount(kChrootTable, "/", makedev(254, 0), &mount));
  EXPECT_FALSE(mount.listed);
  EXPECT_TRUE(FindMount(kChrootTable, "/dev/pts/0", makedev(0, 28), &mount));
  EXPECT_TRUE(mount.listed);

  WriteFileText(folder / "mountinfo", kChrootTable);
  ScopedMountTable table(folder / "mountinfo");
  ScopedDrive drive('v', folder / "Video");
  for (const std::u16string& path : {U16(folder / "Video"), std::u16string(u"V:\\")}) {
    SCOPED_TRACE(U8(path));
    mount = Ask(path);
    EXPECT_FALSE(mount.listed);
    EXPECT_EQ(mount.folder, folder / "Video");
    EXPECT_EQ(mount.mountPoint, "");
    EXPECT_EQ(mount.source, "");
    EXPECT_EQ(mount.device, DeviceOf(folder / "Video"));
    EXPECT_EQ(mount.type, TypeOf(folder / "Video"));
  }
  // A folder that is not there is still not there.
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(mav::platform::GetVolumeMount(U16(folder / "gone").c_str(), &mount));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(VolumeMount, TheCommonFileSystemTypesAreNamed) {
  using mav::platform::FileSystemTypeName;
  const std::pair<unsigned long, const char*> cases[] = {
      {0xEF53, "ext2/ext3/ext4"},
      {0x58465342, "xfs"},
      {0x9123683E, "btrfs"},
      {0x01021994, "tmpfs"},
      {0x794C7630, "overlay"},
      {0x73717368, "squashfs"},
      {0x65735546, "fuse"},
      {0x6969, "nfs"},
      {0x4D44, "vfat"},
      {0x1234, "0x1234"},
      // f_type is signed on some ABIs: a number with its top bit set arrives sign-extended.
      {static_cast<unsigned long>(static_cast<long>(static_cast<int32_t>(0xFF534D42u))), "cifs"},
  };
  for (const auto& [number, name] : cases) EXPECT_EQ(FileSystemTypeName(number), name) << std::hex << number;
}

// The tests above, run again in a chroot whose root is a plain folder: there no mount line
// covers the folders they make.
TEST(VolumeMount, TheseTestsPassInARootNoMountLineCovers) {
  if (const std::string why = BareRootUnavailable(); !why.empty()) GTEST_SKIP() << why;
  std::string why;
  EXPECT_EQ(RunTestsInBareRoot("VolumeMount.*:-" + CurrentTestName(), &why), 0) << why;
}

TEST(VolumeMount, WhatIsNotThereSetsTheLastError) {
  TempFolder folder;
  ScopedDrive drive('g', folder / "gone");
  for (const std::u16string& path : {U16(folder / "missing"), std::u16string(u"J:\\"), std::u16string(u"G:\\")}) {
    VolumeMount mount;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(mav::platform::GetVolumeMount(path.c_str(), &mount)) << U8(path);
    EXPECT_TRUE(GetLastError() == ERROR_PATH_NOT_FOUND || GetLastError() == ERROR_FILE_NOT_FOUND)
        << U8(path) << ": " << GetLastError();
  }
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(mav::platform::GetVolumeMount(nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The mount table read in pieces, interrupted, or not at all.
TEST(VolumeMount, AMountTableThatCannotBeReadSetsTheLastError) {
  using mav::platform::SystemCalls;
  TempFolder folder;
  const std::u16string path = U16(folder.path());
  const VolumeMount whole = Ask(path);
  {
    FailNthCall<&SystemCalls::read> interrupted(1, EINTR);
    EXPECT_EQ(Ask(path).mountPoint, whole.mountPoint);
  }
  for (int error : {EACCES, EIO}) {
    for (int step = 0; step < 2; ++step) {
      SCOPED_TRACE(std::to_string(error) + (step ? " reading" : " opening"));
      VolumeMount mount;
      SetLastError(ERROR_SUCCESS);
      BOOL ok;
      if (step == 0) {
        FailNthCall<&SystemCalls::open> fault(1, error);
        ok = mav::platform::GetVolumeMount(path.c_str(), &mount);
      } else {
        FailNthCall<&SystemCalls::read> fault(2, error);
        ok = mav::platform::GetVolumeMount(path.c_str(), &mount);
      }
      EXPECT_FALSE(ok);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(error == EACCES ? ERROR_ACCESS_DENIED : ERROR_IO_DEVICE));
    }
  }
  {
    FailNthCall<&SystemCalls::realpath> fault(1, ENOENT);
    VolumeMount mount;
    EXPECT_FALSE(mav::platform::GetVolumeMount(path.c_str(), &mount));
    EXPECT_TRUE(GetLastError() == ERROR_PATH_NOT_FOUND || GetLastError() == ERROR_FILE_NOT_FOUND) << GetLastError();
  }
}

}  // namespace
