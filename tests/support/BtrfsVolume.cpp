/*
 * Runs mkfs.btrfs, mount and btrfs as child processes and turns each outcome into an error text in
 * which empty means success. The constructor makes the image, formats it and mounts it, stopping
 * at the first step that fails, and the destructor unmounts only what was mounted.
 * BtrfsUnavailable goes through that whole cycle once in a forked child, so the trial mount stays
 * out of the test process.
 */
#include "support/BtrfsVolume.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "support/ChildProbe.h"
#include "support/TestSupport.h"
#include "support/TmpfsVolume.h"

namespace mav::test {

namespace {

constexpr off_t kImageBytes = 128 * 1024 * 1024;

// Runs a program found on the PATH with its standard output dropped; "" when it exits 0.
std::string Run(std::vector<std::string> args) {
  // The pointers refer to the strings in args, so args must stay unchanged until execvp has used
  // them.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (child < 0) return std::string("fork: ") + std::strerror(errno);
  const int code = WaitChild(child);
  return code == 0 ? "" : args[0] + " ended with " + std::to_string(code);
}

std::string TrialMount() {
  if (const std::string reason = EnterPrivateMountNamespace(); !reason.empty()) return reason;
  TempFolder folder;
  // volume is declared after folder and so destroyed first: the image is unmounted before its
  // folder goes.
  BtrfsVolume volume(folder / "btrfs.img", folder / "mount");
  return volume.Error();
}

}  // namespace

BtrfsVolume::BtrfsVolume(const std::string& image, const std::string& mountPoint) : m_mountPoint(mountPoint) {
  MakeFolders(mountPoint);
  const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ftruncate(fd, kImageBytes) != 0) {
    m_error = "making the image " + image + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return;
  }
  close(fd);
  m_error = Run({"mkfs.btrfs", "-q", "-f", image});
  // mount's own loop set-up finds a free device without racing other users of the machine, and
  // marks it to be released when the file system is unmounted.
  if (m_error.empty()) m_error = Run({"mount", "-t", "btrfs", "-o", "loop", image, mountPoint});
  m_mounted = m_error.empty();
}

BtrfsVolume::~BtrfsVolume() {
  // A busy file system refuses the plain unmount; detaching takes it out of the tree at once and
  // finishes when its last user lets go.
  if (m_mounted && umount2(m_mountPoint.c_str(), 0) != 0) umount2(m_mountPoint.c_str(), MNT_DETACH);
}

std::string BtrfsVolume::MakeSubvolume(const std::string& path) const {
  return Run({"btrfs", "subvolume", "create", path});
}

std::string BtrfsUnavailable() {
  static const std::string reason = [] {
    if (geteuid() != 0) return std::string("needs root to mount a loop device");
    if (access("/dev/loop-control", R_OK | W_OK) != 0) return std::string("no usable /dev/loop-control");
    if (!CanMountTmpfs()) return std::string("needs a private mount namespace");
    const std::string failed = ProbeInChild(TrialMount);
    return failed.empty() ? failed : "mounting a btrfs image on a loop device failed: " + failed;
  }();
  return reason;
}

}  // namespace mav::test
