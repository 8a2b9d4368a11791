/*
 * Starts a child with its standard output on a pipe, passes what it reads to a callback until the
 * output ends, then reaps the child and turns its status into the result.
 */
#include "bench/PipedProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

int RunPiped(const std::vector<std::string>& argv, const std::function<void(const char*, size_t)>& onOutput,
             std::string* error) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 survives exec, while the pipe's own descriptors close there through
  // O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // posix_spawnp returns its error number instead of setting errno.
  if (spawned != 0) {
    ::close(out[0]);
    *error = argv[0] + ": " + std::strerror(spawned);
    return -1;
  }
  char buffer[1 << 16];
  // The read ends with 0 only once no write end is open, which is why the parent closed its own
  // first.
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      onOutput(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  *error = argv[0] + " ended by signal " + std::to_string(WTERMSIG(status));
  return -1;
}
