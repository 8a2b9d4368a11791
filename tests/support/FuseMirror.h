// The tests' FUSE file system (support/fusemirror): a real folder mirrored at a mount point,
// read-only unless asked, with the behaviour of FUSE and network file systems on request. Mount it only in a
// private mount namespace (EnterPrivateMountNamespace), so that nothing outlives the process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mav::test {

struct FuseMirrorFaults {
  bool linksTwo = false;                      // every folder reports 2 links
  std::vector<std::string> failOpen;          // folders whose opening fails with EIO
  std::vector<std::string> failRead;          // folders whose listing fails with EIO
  std::vector<std::string> failAfterFirst;    // folders listed up to their first entry, then EIO
  bool writable = false;                      // files and folders can be made, written and removed
  std::vector<std::string> failWhenSwitched;  // folders (and all below) failing every call with
                                              // EIO while SwitchFailures(true) holds
};  // folders are named below the mount point, "/" for its root, "/a/b" below it

// Mounts source at mountPoint (made when missing) for the object's life.
class FuseMirror {
 public:
  FuseMirror(const std::string& source, const std::string& mountPoint, const FuseMirrorFaults& faults = {});
  // Unmounts and reaps the file system's process; every wait is bounded.
  ~FuseMirror();
  FuseMirror(const FuseMirror&) = delete;
  FuseMirror& operator=(const FuseMirror&) = delete;

  // "" when mounted, else why not.
  const std::string& Error() const { return m_error; }

  // Stops the file system's process (SIGSTOP), as a server that stopped answering: every call
  // on the mount then waits in the kernel until Resume. The destructor resumes it first.
  void Pause();
  void Resume();
  // Kills the file system's process (SIGKILL) and leaves its mount in place, as a server that
  // died: every call on the mount then fails at once with ENOTCONN. The destructor unmounts it.
  void Kill();
  pid_t Process() const { return m_process; }

  // Turns the failWhenSwitched folders' EIO on or off; in force for every call the file system
  // answers after this returns.
  void SwitchFailures(bool on);

 private:
  void Stop();

  std::string m_mountPoint;
  std::string m_switchFile;  // beside the mount point; the failures hold while it exists
  pid_t m_process = -1;
  bool m_paused = false;
  bool m_killed = false;
  std::string m_error;
};

// "" when this process can mount the mirror (root, /dev/fuse, the program built, a trial
// mount works); else the reason. Tried once; call it before the test starts threads.
std::string FuseMirrorUnavailable();

}  // namespace mav::test
