// Where the file system that holds a folder is mounted and what was mounted there, as the
// mount table tells it, so that people can see which disk a location (or its drive) lands on.
#pragma once

#include <string>

#include "platform/WinError.h"

namespace mav::platform {

struct VolumeMount {
  std::string folder;      // the folder itself, every link on the way followed
  std::string mountPoint;  // where its file system is mounted; "" when no mount line covers it
  std::string source;      // what was mounted: "/dev/sdb1", "tmpfs", "server:/export"; "" likewise
  std::string type;        // the file system's type: "ext4", "tmpfs"; from statfs when no line covers it
  std::string device;      // the folder's device as stat gives it: "254:0"
  // false when no line of the mount table covers the folder: in a chroot whose root is not a
  // mount point the table leaves out the file system the root lies on.
  bool listed = false;
};

// The mount of directory, a path as the system writes it (translated like every path, drive
// links followed), read from /proc/self/mountinfo. A folder that no mount line covers has its
// device and type still, with listed false. FALSE with the last error set when the folder is
// not there or the mount table cannot be read. It waits as long as the folder's file system
// does: a caller that must not asks it on a helper thread (BlockingCall.h).
BOOL GetVolumeMount(LPCWSTR directory, VolumeMount* mount);

// The mount among mountInfo's lines (the format of /proc/PID/mountinfo) that answers for
// folder, an absolute path without links on device (st_dev): of those whose mount point holds
// it, the last listed, which lies over the ones before; one of the folder's own device where
// there is such, with listed true. false when no line holds it. mount->folder and mount->device
// are left alone.
bool FindMount(const std::string& mountInfo, const std::string& folder, unsigned long long device, VolumeMount* mount);

// The name of a file system type as statfs gives it (f_type) for the common ones ("xfs",
// "tmpfs", "ext2/ext3/ext4": they share one number); "0x" and the number in hex otherwise.
std::string FileSystemTypeName(unsigned long fileSystemType);

}  // namespace mav::platform
