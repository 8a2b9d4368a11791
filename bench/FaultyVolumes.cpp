/*
 * Gives a benchmark four small disks and breaks one of them on demand. Mount builds them and must
 * succeed first, since it sets the paths, the mirror and the filler name that Inject, Remove and
 * the destructor work on. Inject starts a fault and Remove ends it, while DiskOf tells which disk
 * it hits. Functions that return a string give an empty one for success and a reason otherwise.
 */
#include "FaultyVolumes.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/WideString.h"
#include "storage/VolumeClaim.h"
#include "support/FuseMirror.h"
#include "support/TestSupport.h"
#include "support/TmpfsVolume.h"

namespace mav::bench {

namespace {

// The disks' order in Disks().
constexpr size_t kUnmountingDisk = 0;
// Two faults share this disk: the whole mirror pausing, and only its folder failing.
constexpr size_t kFuseDisk = 1;
constexpr size_t kFillingDisk = 3;
constexpr char kDrive[] = "U:";
constexpr char kFuseFolder[] = "/rec";  // the location's folder on the FUSE disk

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::Unmounted:
      return "disk unmounted (claimed drive)";
    case Fault::Hung:
      return "FUSE disk stops answering";
    case Fault::FolderEio:
      return "folder returns EIO";
    case Fault::Full:
      return "disk full";
  }
  return "?";
}

FaultyVolumes::FaultyVolumes() = default;

// Mounts go in reverse order, so the bind mount is released before the tmpfs it shows. Results are
// ignored: the drive may already be detached by an Unmounted fault that was never removed.
FaultyVolumes::~FaultyVolumes() {
  m_mirror.reset();  // resumes a stopped mirror first
  if (!m_filler.empty()) unlink(m_filler.c_str());
  // So that the machine state root can be removed after.
  for (auto mount = m_mounts.rbegin(); mount != m_mounts.rend(); ++mount) umount2(mount->c_str(), MNT_DETACH);
}

std::string FaultyVolumes::Unavailable() {
  if (!mav::test::CanMountTmpfs()) return "needs root and mount namespaces to mount its disks";
  return mav::test::FuseMirrorUnavailable();
}

std::string FaultyVolumes::Mount(const std::string& root, uint64_t bytes) {
  using mav::test::MakeFolders;
  using mav::test::MountTmpfs;
  m_store = root + "/store/u";
  m_mountPoint = root + "/mnt/u";
  const std::string fuseStore = root + "/store/fuse";
  const std::string fuseMount = root + "/mnt/fuse";
  const std::string steady = root + "/mnt/steady";
  const std::string filling = root + "/mnt/filling";
  // Each mount is recorded as soon as it succeeds, so the destructor also undoes a Mount that
  // stopped halfway.
  for (const std::string& folder : {m_store, fuseStore, steady, filling}) {
    if (std::string failed = MountTmpfs(folder, bytes); !failed.empty()) return failed;
    m_mounts.push_back(folder);
  }
  MakeFolders(m_mountPoint);
  // The drive is a second view of the store. Unmounting it leaves the tmpfs and its files alive at
  // m_store, which is what lets Remove bring the same disk back.
  if (mount(m_store.c_str(), m_mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return Reason("binding " + m_store + " onto " + m_mountPoint);
  m_mounts.push_back(m_mountPoint);

  MakeFolders(root + "/dosdevices");
  const std::string link = root + "/dosdevices/u:";
  // symlink fails with EEXIST on an existing name, so an earlier link has to go first.
  unlink(link.c_str());
  if (symlink(m_mountPoint.c_str(), link.c_str()) != 0) return Reason("linking " + link);
  // As drive add does by default: the drive's volume claimed while its disk is there.
  std::u16string identity;
  mav::storage::ClaimOutcome outcome;
  // This needs the bind mount and the drive link above in place, as the claim reaches the volume
  // through U:.
  const HRESULT claimed =
      mav::storage::ClaimLocationVolume(mav::platform::Utf8ToUtf16(kDrive).c_str(), &identity, &outcome);
  // The code is printed in decimal: 0x80070005 would read 2147942405.
  if (FAILED(claimed)) return "claiming U: failed (" + std::to_string(static_cast<unsigned>(claimed)) + ")";

  MakeFolders(fuseStore + kFuseFolder);
  mav::test::FuseMirrorFaults faults;
  faults.writable = true;
  // This only names the folder; the failures start when Inject flips the switch.
  faults.failWhenSwitched = {kFuseFolder};
  m_mirror = std::make_unique<mav::test::FuseMirror>(fuseStore, fuseMount, faults);
  if (!m_mirror->Error().empty()) return m_mirror->Error();

  // The order must match the index constants at the top: U: is 0, the FUSE folder 1 and the
  // filling disk 3. Index 2, the steady disk, is hit by no fault.
  m_disks = {
      {kDrive, m_mountPoint}, {fuseMount + kFuseFolder, fuseMount + kFuseFolder}, {steady, steady}, {filling, filling}};
  m_filler = filling + "/filler.bin";
  return "";
}

size_t FaultyVolumes::DiskOf(Fault fault) const {
  switch (fault) {
    case Fault::Unmounted:
      return kUnmountingDisk;
    case Fault::Hung:
    case Fault::FolderEio:
      return kFuseDisk;
    case Fault::Full:
      return kFillingDisk;
  }
  return 0;
}

std::string FaultyVolumes::Inject(Fault fault) {
  switch (fault) {
    case Fault::Unmounted:
      // Lazily, as an administrator's umount -l or a disk that drops out: files open on it
      // stay writable, new ones land in the empty folder beneath.
      return umount2(m_mountPoint.c_str(), MNT_DETACH) == 0 ? "" : Reason("unmounting " + m_mountPoint);
    case Fault::Hung:
      m_mirror->Pause();
      return "";
    case Fault::FolderEio:
      m_mirror->SwitchFailures(true);
      return "";
    case Fault::Full:
      return Fill();
  }
  return "";
}

std::string FaultyVolumes::Remove(Fault fault) {
  switch (fault) {
    case Fault::Unmounted:
      // Binding again covers whatever was written to the bare folder in the meantime; those files
      // stay hidden beneath the mount.
      return mount(m_store.c_str(), m_mountPoint.c_str(), nullptr, MS_BIND, nullptr) == 0
                 ? ""
                 : Reason("mounting " + m_store + " again");
    case Fault::Hung:
      m_mirror->Resume();
      return "";
    case Fault::FolderEio:
      m_mirror->SwitchFailures(false);
      return "";
    case Fault::Full:
      return unlink(m_filler.c_str()) == 0 ? "" : Reason("removing " + m_filler);
  }
  return "";
}

// One file that takes every byte the disk has left.
std::string FaultyVolumes::Fill() {
  // Truncating first gives back the blocks of an earlier filler, so the free space measured next
  // includes them.
  const int fd = open(m_filler.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return Reason("making " + m_filler);
  struct statvfs st;
  if (fstatvfs(fd, &st) == 0 && st.f_bavail > 0) {
    // f_bavail counts units of f_frsize: 1000 free units of 4096 bytes make 4,096,000 bytes.
    const off_t room = static_cast<off_t>(st.f_bavail * st.f_frsize);
    // ENOSPC is no failure here, as the free space can shrink after it was measured; the writes
    // below then take what there is.
    if (fallocate(fd, 0, 0, room) != 0 && errno != ENOSPC) {
      // The reason is built before close, which could overwrite errno.
      const std::string failed = Reason("filling " + m_filler);
      close(fd);
      return failed;
    }
  }
  // What fallocate left (the recorder frees and takes blocks meanwhile) goes too.
  const std::vector<char> block(64 * 1024, '\0');
  // The second pass, in 4 KiB writes, tries for space that remains once a 64 KiB write gets
  // nothing.
  for (const size_t size : {block.size(), size_t{4096}}) {
    // The end is looked up again after each write because a write may be short: if only 36 KiB
    // fit, the next one starts 36 KiB further on, not 64. The loop stops at the first write that
    // adds nothing.
    off_t end = lseek(fd, 0, SEEK_END);
    while (pwrite(fd, block.data(), size, end) > 0) end = lseek(fd, 0, SEEK_END);
  }
  close(fd);
  return "";
}

}  // namespace mav::bench
