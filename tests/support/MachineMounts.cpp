/*
 * Replaces what the machine is configured to mount by bind-mounting a test's fstab and covering
 * the systemd unit folders with small tmpfs mounts. UseMachineFstab comes first; AddMountUnit then
 * writes into the tmpfs it put over /etc/systemd/system. Both return an empty text on success.
 */
#include "support/MachineMounts.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/TestSupport.h"

namespace mav::test {

namespace {

const char* const kUnitFolders[] = {"/etc/systemd/system", "/run/systemd/system", "/run/systemd/generator"};

std::string Reason(const std::string& step) { return step + ": " + std::strerror(errno); }

}  // namespace

std::string UseMachineFstab(const std::string& fstab) {
  const std::string file =
      std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/fstab." + std::to_string(getpid());
  WriteFileText(file, fstab);
  // A bind mount needs an existing target, so a missing /etc/fstab is reported, whereas a missing
  // unit folder below is merely skipped.
  if (access("/etc/fstab", F_OK) != 0) return "no /etc/fstab to bind a test's over";
  if (mount(file.c_str(), "/etc/fstab", nullptr, MS_BIND, nullptr) != 0) return Reason("binding " + file);
  unlink(file.c_str());  // the bind keeps it
  for (const char* folder : kUnitFolders) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) continue;
    if (mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0)
      return Reason(std::string("hiding ") + folder);
  }
  return "";
}

std::string AddMountUnit(const std::string& name, const std::string& mountPoint) {
  std::error_code error;
  if (!std::filesystem::is_directory("/etc/systemd/system", error)) return "no /etc/systemd/system";
  // The name is used as given; systemd expects it to follow the path, as mnt-rec.mount for
  // /mnt/rec.
  WriteFileText("/etc/systemd/system/" + name,
                "[Unit]\nDescription=A recording disk\n\n[Mount]\nWhat=/dev/disk/by-label/rec\nWhere=" + mountPoint +
                    "\nType=ext4\n\n[Install]\nWantedBy=local-fs.target\n");
  return "";
}

}  // namespace mav::test
