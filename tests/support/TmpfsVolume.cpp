/*
 * Finds out whether tmpfs can be mounted, and mounts it for tests. CanMountTmpfs goes first, then
 * EnterPrivateMountNamespace in a child process, then MountTmpfs: without the private namespace
 * the mount would land in the one the process shares with others.
 */
#include "support/TmpfsVolume.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/TestSupport.h"

namespace mav::test {

namespace {

std::string Reason(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

// The mount is made in the child's namespace and goes when the child exits, so the parent still
// sees an empty folder that rmdir can remove.
bool TryMountInChild() {
  std::string scratch = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/mountprobe.XXXXXX");
  if (!mkdtemp(scratch.data())) return false;
  pid_t child = fork();
  if (child == 0) {
    bool mounted = unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount("tmpfs", scratch.c_str(), "tmpfs", 0, "size=1m") == 0;
    _exit(mounted ? 0 : 1);
  }
  // A failed fork gives -1, which waitpid would take as "wait for any child".
  bool mounted = child > 0 && WaitChild(child) == 0;
  rmdir(scratch.c_str());
  return mounted;
}

}  // namespace

bool CanMountTmpfs() {
  // Without root no child is forked; otherwise the answer is kept for the process's life.
  static const bool can = geteuid() == 0 && TryMountInChild();
  return can;
}

std::string EnterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) return Reason("unshare(CLONE_NEWNS)");
  // The new namespace starts with the old one's propagation: make every mount private first.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Reason("making / private");
  return "";
}

std::string MountTmpfs(const std::string& folder, uint64_t bytes) {
  MakeFolders(folder);
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return Reason(("mounting tmpfs at " + folder).c_str());
  return "";
}

}  // namespace mav::test
