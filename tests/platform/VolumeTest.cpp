#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/Volume.h"
#include "support/ScopedDrive.h"
#include "support/TestSupport.h"
#include "support/TmpfsVolume.h"
#include "support/VolumeSeam.h"

using namespace mav::test;

namespace {

struct Space {
  BOOL ok;
  DWORD error;
  ULONGLONG available;
  ULONGLONG total;
  ULONGLONG free;
};

Space Ask(const std::u16string& path) {
  ULARGE_INTEGER available{}, total{}, totalFree{};
  SetLastError(ERROR_SUCCESS);
  Space space{};
  space.ok = GetDiskFreeSpaceExW(path.c_str(), &available, &total, &totalFree);
  space.error = GetLastError();
  space.available = available.QuadPart;
  space.total = total.QuadPart;
  space.free = totalFree.QuadPart;
  return space;
}

// The call against statvfs of the folder itself. Others may write to the volume meanwhile, so
// only an answer with the same statvfs on both sides of it is compared.
void ExpectFiguresOf(const std::string& folder, const std::u16string& asked) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    struct statvfs before, after;
    ASSERT_EQ(statvfs(folder.c_str(), &before), 0);
    Space space = Ask(asked);
    ASSERT_EQ(statvfs(folder.c_str(), &after), 0);
    if (before.f_bavail != after.f_bavail || before.f_bfree != after.f_bfree) continue;
    ASSERT_TRUE(space.ok) << space.error;
    EXPECT_EQ(space.available, static_cast<ULONGLONG>(before.f_bavail) * before.f_frsize);
    EXPECT_EQ(space.total, static_cast<ULONGLONG>(before.f_blocks) * before.f_frsize);
    EXPECT_EQ(space.free, static_cast<ULONGLONG>(before.f_bfree) * before.f_frsize);
    return;
  }
  FAIL() << "the volume of " << folder << " never held still";
}

void ExpectTheFolderGivesItsFigures(const std::string& folder) {
  ExpectFiguresOf(folder, U16(folder));
  ExpectFiguresOf(folder, U16(folder + "\\"));  // the form callers ask in
}

TEST(Volume, ARealFolderGivesItsVolumesStatvfsFigures) {
  // On a volume of its own where it can: a busy shared disk may never hold still long enough.
  if (ChildRole() == "private") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    TempFolder folder;
    ASSERT_EQ(MountTmpfs(folder / "tmpfs", 64 * 1048576ull), "");
    ExpectTheFolderGivesItsFigures(folder / "tmpfs");
    return;
  }
  if (CanMountTmpfs()) {
    EXPECT_EQ(RunChild(CurrentTestName(), "private"), 0);
    return;
  }
  TempFolder folder;
  ExpectTheFolderGivesItsFigures(folder.path());
}

void ExpectTheDriveFollowsItsLink(const std::string& folder) {
  MakeFolders(folder + "/sub");
  ScopedDrive drive('k', folder);
  ExpectFiguresOf(folder, u"K:\\");
  ExpectFiguresOf(folder, u"k:");
  ExpectFiguresOf(folder, u"K:\\sub");
}

TEST(Volume, ADriveLetterFollowsItsLink) {
  // On a volume of its own where it can: a busy shared disk may never hold still long enough.
  if (ChildRole() == "private") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    TempFolder folder;
    ASSERT_EQ(MountTmpfs(folder / "tmpfs", 64 * 1048576ull), "");
    ExpectTheDriveFollowsItsLink(folder / "tmpfs");
    return;
  }
  if (CanMountTmpfs()) {
    EXPECT_EQ(RunChild(CurrentTestName(), "private"), 0);
    return;
  }
  TempFolder folder;
  ExpectTheDriveFollowsItsLink(folder.path());
}

TEST(Volume, ADriveLinkLeadsToTheVolumeMountedThere) {
  if (ChildRole() == "mounted") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    TempFolder folder;
    ASSERT_EQ(MountTmpfs(folder / "tmpfs", 64 * 1048576ull), "");
    ScopedDrive drive('m', folder / "tmpfs");
    Space space = Ask(u"M:\\");
    ASSERT_TRUE(space.ok) << space.error;
    EXPECT_EQ(space.total, 67108864u);  // the mounted size, not the volume the link lies on
    EXPECT_EQ(space.available, 67108864u);
    EXPECT_EQ(space.free, 67108864u);
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

TEST(Volume, WhatIsNotThereSetsTheLastError) {
  TempFolder folder;
  WriteFileText(folder / "file", "x");
  ScopedDrive drive('g', folder / "gone");
  const std::u16string paths[] = {
      U16(folder / "missing"),           // a missing folder
      U16(folder / "missing/deeper\\"),  // and below it
      U16(folder / "file/below"),        // a file on the way
      u"J:\\",                           // a drive without a link
      u"G:\\",                           // a drive whose link leads nowhere
      u"\\\\nohost\\noshare\\",          // a share that is not there
  };
  for (const auto& path : paths) {
    Space space = Ask(path);
    EXPECT_FALSE(space.ok) << U8(path);
    EXPECT_TRUE(space.error == ERROR_PATH_NOT_FOUND || space.error == ERROR_FILE_NOT_FOUND)
        << U8(path) << ": " << space.error;
  }
}

TEST(Volume, ANullFolderIsAnInvalidParameter) {
  ULARGE_INTEGER total{};
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(GetDiskFreeSpaceExW(nullptr, nullptr, &total, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Volume, FiguresAreBlocksOfTheFragmentSizeAndEachOutputIsOptional) {
  VolumeSeam seam;
  // Past 32 bits in blocks and in bytes, and all three different, so any mix-up shows.
  seam.SetFigures("/seam/v", {3, 1ull << 40, 5, 4096});
  const ULONGLONG expected[3] = {3 * 4096, 1ull << 52, 5 * 4096};
  for (int wanted = 0; wanted < 8; ++wanted) {
    ULARGE_INTEGER outputs[3];
    for (auto& output : outputs) output.QuadPart = 77;
    ULARGE_INTEGER* pointers[3];
    for (int i = 0; i < 3; ++i) pointers[i] = (wanted & (1 << i)) ? &outputs[i] : nullptr;
    EXPECT_TRUE(GetDiskFreeSpaceExW(u"/seam/v\\", pointers[0], pointers[1], pointers[2])) << wanted;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(outputs[i].QuadPart, (wanted & (1 << i)) ? expected[i] : 77u) << "outputs " << wanted << ", " << i;
  }
  EXPECT_EQ(seam.Calls("/seam/v"), 8);  // with no outputs the call still asks the volume
}

TEST(Volume, AFailingVolumeGivesItsErrorAndAnInterruptedCallIsRetried) {
  VolumeSeam seam;
  seam.SetFigures("/seam/v", {1, 2, 1, 512});
  struct Case {
    int error;
    DWORD expected;
  };
  const Case cases[] = {{EACCES, ERROR_ACCESS_DENIED}, {EIO, ERROR_IO_DEVICE}, {ENOTDIR, ERROR_PATH_NOT_FOUND}};
  for (const Case& c : cases) {
    seam.Fail("/seam/v", c.error);
    Space space = Ask(u"/seam/v");
    EXPECT_FALSE(space.ok);
    EXPECT_EQ(space.error, c.expected) << c.error;
  }
  seam.Heal("/seam/v");
  int before = seam.Calls("/seam/v");
  seam.Script("/seam/v", {EINTR, EINTR, 0});
  Space space = Ask(u"/seam/v");
  EXPECT_TRUE(space.ok);
  EXPECT_EQ(space.total, 1024u);
  EXPECT_EQ(seam.Calls("/seam/v") - before, 3);
}

}  // namespace
