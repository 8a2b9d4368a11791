// The recorder simulation's four small disks, each with the fault it is given in turn: a
// claimed disk that comes unmounted, a FUSE disk that stops answering, a folder of that FUSE
// disk that fails with EIO, and a disk that fills up. Mounted in the calling process's private
// mount namespace, so that they vanish with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mav::test {
class FuseMirror;
}

namespace mav::bench {

enum class Fault { Unmounted, Hung, FolderEio, Full };
constexpr Fault kFaults[] = {Fault::Unmounted, Fault::Hung, Fault::FolderEio, Fault::Full};

const char* FaultName(Fault fault);

struct Disk {
  std::string location;  // as the settings name it: a drive ("U:") or a native folder
  std::string folder;    // where its files go, native
};

class FaultyVolumes {
 public:
  FaultyVolumes();
  ~FaultyVolumes();
  FaultyVolumes(const FaultyVolumes&) = delete;
  FaultyVolumes& operator=(const FaultyVolumes&) = delete;

  // "" when this process can have the disks (root, mount namespaces, the FUSE mirror), else why
  // not. Call it before any thread starts.
  static std::string Unavailable();

  // Mounts the disks of bytes each below root (the machine state root, whose dosdevices gets
  // the drive) and claims the drive's volume. Call it in a private mount namespace, after the
  // registry is set up. "" on success, else the reason.
  std::string Mount(const std::string& root, uint64_t bytes);

  const std::vector<Disk>& Disks() const { return m_disks; }
  // The disk the fault is given to (an index of Disks()).
  size_t DiskOf(Fault fault) const;

  // Gives the fault, or takes it away; neither waits on a disk that does not answer. "" on
  // success, else what failed.
  std::string Inject(Fault fault);
  std::string Remove(Fault fault);

 private:
  std::string Fill();

  std::vector<Disk> m_disks;
  std::string m_store;       // the unmounting disk's tmpfs, bound onto its mount point
  std::string m_mountPoint;  // ... which is an empty folder while it is away
  std::string m_filler;
  std::vector<std::string> m_mounts;  // in the order made
  std::unique_ptr<mav::test::FuseMirror> m_mirror;
};

}  // namespace mav::bench
