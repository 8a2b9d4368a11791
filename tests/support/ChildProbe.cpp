/*
 * Forks, runs the trial in the child and carries its reason back through a pipe, which the parent
 * reads to the end before it reaps the child, so a long reason cannot block both.
 */
#include "support/ChildProbe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/TestSupport.h"

namespace mav::test {

std::string ProbeInChild(std::string (*trial)()) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::string("pipe2: ") + std::strerror(errno);
  const pid_t child = fork();
  if (child < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return std::string("fork: ") + std::strerror(errno);
  }
  if (child == 0) {
    close(pipeFds[0]);
    const std::string reason = trial();
    const ssize_t ignored = write(pipeFds[1], reason.data(), reason.size());
    (void)ignored;
    _exit(0);
  }
  // If the parent kept its own write end open, read would never report the end of the pipe.
  close(pipeFds[1]);
  std::string reason;
  char buffer[256];
  ssize_t got;
  while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) reason.append(buffer, static_cast<size_t>(got));
  }
  close(pipeFds[0]);
  const int code = WaitChild(child);
  // A trial that crashed may have written nothing, which would otherwise pass for success.
  if (code != 0 && reason.empty()) reason = "the trial process ended with " + std::to_string(code);
  return reason;
}

}  // namespace mav::test
