// A btrfs file system in an image file on a loop device, for tests that need a file system
// whose folders keep no Unix link counts. Mount it only in a private mount namespace
// (EnterPrivateMountNamespace); the loop device is released when the file system goes.
#pragma once

#include <string>

namespace mav::test {

class BtrfsVolume {
 public:
  // Makes a 128 MiB image file at image and mounts it at mountPoint (made when missing).
  BtrfsVolume(const std::string& image, const std::string& mountPoint);
  ~BtrfsVolume();
  BtrfsVolume(const BtrfsVolume&) = delete;
  BtrfsVolume& operator=(const BtrfsVolume&) = delete;

  // "" when mounted, else why not.
  const std::string& Error() const { return m_error; }
  // Makes a subvolume (a folder with a device number of its own) at path; "" or why not.
  std::string MakeSubvolume(const std::string& path) const;

 private:
  std::string m_mountPoint;
  bool m_mounted = false;
  std::string m_error;
};

// "" when this process can mount a btrfs image (root, the tools, a loop device, a trial mount
// works); else the reason. Tried once; call it before the test starts threads.
std::string BtrfsUnavailable();

}  // namespace mav::test
