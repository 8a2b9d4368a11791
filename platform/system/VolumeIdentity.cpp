#include "platform/VolumeIdentity.h"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/Paths.h"
#include "platform/SystemCalls.h"

namespace mav::platform {

namespace {

// The id of the btrfs file system that holds native, or false for another file system or
// when it cannot be asked.
bool BtrfsFileSystemId(const std::string& native, unsigned char (&id)[16]) {
  struct statfs figures;
  if (Sys().statfs(native.c_str(), &figures) != 0 ||
      figures.f_type != static_cast<decltype(figures.f_type)>(BTRFS_SUPER_MAGIC))
    return false;
  int fd;
  do {
    fd = Sys().open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct btrfs_ioctl_fs_info_args info = {};
  const bool asked = Sys().ioctl(fd, BTRFS_IOC_FS_INFO, &info) == 0;
  Sys().close(fd);
  if (!asked) return false;
  static_assert(sizeof info.fsid >= sizeof id, "a btrfs id has 16 bytes");
  std::memcpy(id, info.fsid, sizeof id);
  return true;
}

}  // namespace

BOOL GetVolumeIdentity(LPCWSTR directory, VolumeIdentity* identity) {
  if (!directory || !identity) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string native = TranslatePath(directory);
  struct stat status;
  int result;
  do {
    result = Sys().stat(native.c_str(), &status);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  *identity = VolumeIdentity{};
  identity->device = static_cast<uint64_t>(status.st_dev);
  // A subvolume's device is an anonymous one (major 0), as are those of other file systems
  // without a block device; only btrfs is asked further.
  if (major(status.st_dev) == 0 && BtrfsFileSystemId(native, identity->fileSystemId)) identity->device = 0;
  return TRUE;
}

}  // namespace mav::platform
