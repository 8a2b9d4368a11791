// Where the file system that holds a folder is mounted and what was mounted there, as the
// mount table tells it, so that people can see which disk a location (or its drive) lands on.
#pragma once

#include <string>

#include "platform/WinError.h"

namespace mav::platform {

struct VolumeMount {
  std::string folder;      // the folder itself, every link on the way followed
  std::string mountPoint;  // where its file system is mounted
  std::string source;      // what was mounted: "/dev/sdb1", "tmpfs", "server:/export"
  std::string type;        // the file system's type: "ext4", "tmpfs"
};

// The mount of directory, a path as the system writes it (translated like every path, drive
// links followed), read from /proc/self/mountinfo. FALSE with the last error set when the
// folder is not there or the mount table cannot be read.
BOOL GetVolumeMount(LPCWSTR directory, VolumeMount* mount);

// The mount among mountInfo's lines (the format of /proc/PID/mountinfo) that answers for
// folder, an absolute path without links on device (st_dev): of those whose mount point holds
// it, the last listed, which lies over the ones before; one of the folder's own device where
// there is such. false when no line holds it. mount->folder is left alone.
bool FindMount(const std::string& mountInfo, const std::string& folder, unsigned long long device, VolumeMount* mount);

}  // namespace mav::platform
