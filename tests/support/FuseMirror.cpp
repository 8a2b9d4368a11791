/*
 * Starts the FUSE program as a child process, waits until its mount shows up, and takes both down
 * again. The constructor turns the requested faults into command-line options, forks, and polls
 * until statfs reports FUSE at the mount point; a failed fork or mount is kept in m_error.
 * m_process holds the child's id until it is reaped, and m_paused and m_killed tell Stop in what
 * state the child and its mount were left. FuseMirrorUnavailable runs the same path once as a
 * trial and remembers the answer.
 */
#include "support/FuseMirror.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/ChildProbe.h"
#include "support/TestSupport.h"
#include "support/TmpfsVolume.h"

namespace mav::test {

namespace {

constexpr long kFuseMagic = 0x65735546;
constexpr auto kPatience = std::chrono::seconds(10);

#ifdef MAV_FUSE_MIRROR_PATH
const char* const kProgram = MAV_FUSE_MIRROR_PATH;
#else
const char* const kProgram = nullptr;
#endif

bool IsMounted(const std::string& folder) {
  struct statfs st;
  return statfs(folder.c_str(), &st) == 0 && st.f_type == kFuseMagic;
}

// Waits at most kPatience for the process to end; true when it did (and is reaped).
bool Reaped(pid_t process, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = waitpid(process, status, WNOHANG);
    // An error other than EINTR, such as ECHILD, means there is no child left to wait for, so it
    // counts as ended; status is then not filled in.
    if (done == process || (done < 0 && errno != EINTR)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string TrialMount() {
  if (const std::string reason = EnterPrivateMountNamespace(); !reason.empty()) return reason;
  TempFolder folder;
  MakeFolders(folder / "source");
  // Declared after folder, so the mirror is unmounted before the folder's destructor runs.
  FuseMirror mirror(folder / "source", folder / "mount");
  return mirror.Error();
}

}  // namespace

FuseMirror::FuseMirror(const std::string& source, const std::string& mountPoint, const FuseMirrorFaults& faults)
    : m_mountPoint(mountPoint) {
  if (!kProgram) {
    m_error = "the FUSE mirror was not built (libfuse3 not found)";
    return;
  }
  MakeFolders(mountPoint);
  std::vector<std::string> args = {kProgram, source, mountPoint};
  if (faults.linksTwo) args.push_back("--links-two");
  for (const std::string& folder : faults.failOpen) args.push_back("--eio-opendir=" + folder);
  for (const std::string& folder : faults.failRead) args.push_back("--eio-readdir=" + folder);
  for (const std::string& folder : faults.failAfterFirst) args.push_back("--eio-after-first=" + folder);
  if (faults.writable) args.push_back("--writable");
  if (!faults.failWhenSwitched.empty()) {
    m_switchFile = mountPoint + ".eio-switch";
    // A file left by an earlier mirror at this path would have the failures on from the start.
    unlink(m_switchFile.c_str());
    args.push_back("--switch=" + m_switchFile);
    for (const std::string& folder : faults.failWhenSwitched) args.push_back("--eio-switched=" + folder);
  }
  // The pointers lead into args, which must not change from here on. The list is built before the
  // fork, so the child has nothing to allocate before execv.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  m_process = fork();
  if (m_process == 0) {
    // The mount must not outlive the test process, even when it is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died between fork and prctl, the death signal would never come; a changed
    // parent id shows that case.
    if (getppid() != parent) _exit(1);
    execv(kProgram, argv.data());
    _exit(127);
  }
  if (m_process < 0) {
    m_error = std::string("fork: ") + std::strerror(errno);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!IsMounted(mountPoint)) {
    int status = 0;
    if (waitpid(m_process, &status, WNOHANG) == m_process) {
      // The child is reaped, so its id may be reused; -1 keeps Stop from signalling a stranger.
      // The status is the raw wait status: an exit code of 127 reads as 32512 (127 * 256).
      m_process = -1;
      m_error = "the FUSE mirror ended with status " + std::to_string(status) + " before it was mounted";
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      Stop();
      m_error = "the FUSE mirror was not mounted within 10 s";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

FuseMirror::~FuseMirror() { Stop(); }

void FuseMirror::Pause() {
  if (m_process > 0 && !m_paused && kill(m_process, SIGSTOP) == 0) m_paused = true;
}

void FuseMirror::Resume() {
  if (m_process > 0 && m_paused && kill(m_process, SIGCONT) == 0) m_paused = false;
}

void FuseMirror::Kill() {
  if (m_process <= 0) return;
  int status = 0;
  // SIGKILL also ends a stopped process, so no Resume is needed. With m_process at -1 afterwards,
  // m_killed is what makes Stop detach the mount that stays behind.
  kill(m_process, SIGKILL);
  Reaped(m_process, &status);
  m_process = -1;
  m_paused = false;
  m_killed = true;
}

void FuseMirror::SwitchFailures(bool on) {
  if (m_switchFile.empty()) return;
  if (!on) {
    unlink(m_switchFile.c_str());
    return;
  }
  const int fd = open(m_switchFile.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

void FuseMirror::Stop() {
  if (m_process > 0) {
    int status = 0;
    Resume();                  // a stopped process would not see the SIGTERM
    kill(m_process, SIGTERM);  // the file system unmounts itself and ends
    // Up to 10 s for the SIGTERM, then up to 10 s more after the SIGKILL, so Stop waits for the
    // process about 20 s at worst.
    if (!Reaped(m_process, &status)) {
      umount2(m_mountPoint.c_str(), MNT_DETACH);
      kill(m_process, SIGKILL);
      Reaped(m_process, &status);
    }
    m_process = -1;
  }
  // A dead mount answers statfs with ENOTCONN, so it does not look mounted.
  if (m_killed || IsMounted(m_mountPoint)) umount2(m_mountPoint.c_str(), MNT_DETACH);
  if (!m_switchFile.empty()) unlink(m_switchFile.c_str());
}

std::string FuseMirrorUnavailable() {
  static const std::string reason = [] {
    if (geteuid() != 0) return std::string("needs root to mount a FUSE file system");
    if (access("/dev/fuse", R_OK | W_OK) != 0) return std::string("no usable /dev/fuse");
    if (!kProgram) return std::string("the FUSE mirror was not built (libfuse3 not found)");
    if (!CanMountTmpfs()) return std::string("needs a private mount namespace");
    // TrialMount enters a private mount namespace, so it goes through ProbeInChild instead of
    // being called directly here.
    const std::string failed = ProbeInChild(TrialMount);
    return failed.empty() ? failed : "mounting the FUSE mirror failed: " + failed;
  }();
  return reason;
}

}  // namespace mav::test
