/*
 * Spawns the program under test with given words and environment, and either collects its output
 * and exit code or hands back its process id. Each entry point builds an Invocation, which owns
 * the strings, and passes its pointer arrays to posix_spawn. Run is the waiting path: it ties the
 * child to pipes, drains them to their end, and only then reaps the child. RunTool,
 * RunToolOnTerminal and RunProgram differ in what they pass to Run, while StartTool and
 * StartToolReading return with the child unreaped, which leaves the wait to the caller. A failed
 * spawn throws.
 */
#include "ToolRun.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace mav::test {

namespace {

// Owns both ends of a pipe; -1 marks an end already closed or given away, which the destructor
// passes over.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    // Close-on-exec keeps these descriptors out of spawned programs, save for the copies that
    // adddup2 makes. A stray write end in a program still running would hold back the end of input
    // that Run waits for.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  void CloseEnd(int end) {
    close(fds[end]);
    // Without the mark the destructor would close the number again, by then perhaps another
    // file's.
    fds[end] = -1;
  }
};

// The program's words and environment as posix_spawn takes them: the test process's
// environment with env's variables set over it.
struct Invocation {
  // program and variables own the text, and argv and envp point into it. An Invocation is
  // therefore passed by reference: a copy's pointers would still lead into the first one.
  std::vector<std::string> program;
  std::vector<std::string> variables;
  std::vector<char*> argv;
  std::vector<char*> envp;

  Invocation(const std::vector<std::string>& words, const std::vector<std::pair<std::string, std::string>>& env,
             const std::string& path = MAV_MAVSTORAGE_PATH) {
    program = {path};
    program.insert(program.end(), words.begin(), words.end());
    // Pointers are taken after the last insert, because growth moves the strings and a short
    // string keeps its characters inside itself.
    for (auto& word : program) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (char** entry = environ; *entry; ++entry) {
      std::string variable = *entry;
      bool replaced = false;
      // The "=" is part of the comparison, so setting MAV_ROOT leaves an inherited MAV_ROOT_X
      // alone: its first nine characters end in "_", not "=".
      for (const auto& [name, value] : env)
        replaced = replaced || variable.compare(0, name.size() + 1, name + "=") == 0;
      if (!replaced) variables.push_back(variable);
    }
    for (const auto& [name, value] : env) variables.push_back(name + "=" + value);
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
  }
};

}  // namespace

pid_t StartTool(const std::vector<std::string>& words, const std::vector<std::pair<std::string, std::string>>& env) {
  Invocation invocation(words, env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t child = -1;
  int spawned =
      posix_spawn(&child, invocation.argv[0], &actions, nullptr, invocation.argv.data(), invocation.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (spawned != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(spawned));
  return child;
}

pid_t StartToolReading(const std::vector<std::string>& words, int* output) {
  Invocation invocation(words, {});
  Pipe out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  int spawned =
      posix_spawn(&child, invocation.argv[0], &actions, nullptr, invocation.argv.data(), invocation.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(spawned));
  *output = out.fds[0];
  // The reading end now belongs to the caller. The destructor closes the writing end only, so the
  // caller sees the end of input once the child's copy is gone.
  out.fds[0] = -1;
  return child;
}

namespace {

// Standard input is /dev/null, or input when given.
ToolResult Run(const Invocation& invocation, const std::string& cwd, int input = -1) {
  Pipe out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0)
    posix_spawn_file_actions_adddup2(&actions, input, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
  // The program is looked up after this change of folder, so a relative path to it would be
  // resolved from cwd.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t child = -1;
  int spawned =
      posix_spawn(&child, invocation.argv[0], &actions, nullptr, invocation.argv.data(), invocation.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(spawned));
  // While the parent holds a writing end, read never returns 0 and the loop below would not
  // finish.
  out.CloseEnd(1);
  err.CloseEnd(1);

  // Both streams are drained together, so a child filling one pipe never stalls.
  ToolResult result;
  pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
  std::string* texts[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up may come without POLLIN, and the read that then returns 0 is what ends the
      // stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // poll skips a negative descriptor; the Pipe still holds the real number and closes it.
        fds[i].fd = -1;
        --open;
      }
    }
  }

  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit code 3 stays 3, and an end by SIGKILL (9) gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return result;
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& words, const std::vector<std::pair<std::string, std::string>>& env,
                   const std::string& cwd) {
  return Run(Invocation(words, env), cwd);
}

ToolResult RunToolOnTerminal(const std::vector<std::string>& words, const std::string& typed) {
  // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
    throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
  const int side = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (side < 0) {
    close(terminal);
    throw std::runtime_error(std::string("opening the terminal: ") + std::strerror(errno));
  }
  // The line discipline keeps what is typed until the program reads it.
  const bool typedAll = write(terminal, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
  // Only standard input is the terminal; both outputs still go to pipes, so they are captured as
  // in any other run.
  ToolResult result = typedAll ? Run(Invocation(words, {}), {}, side) : ToolResult();
  close(side);
  close(terminal);
  if (!typedAll) throw std::runtime_error("typing at the terminal failed");
  return result;
}

ToolResult RunProgram(const std::string& program, const std::vector<std::string>& words,
                      const std::vector<std::pair<std::string, std::string>>& env) {
  return Run(Invocation(words, env, program), {});
}

}  // namespace mav::test
