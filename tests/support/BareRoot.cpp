#include "support/BareRoot.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <vector>

#include "support/TestSupport.h"
#include "support/TmpfsVolume.h"

namespace mav::test {

namespace {

const char kReport[] = "bare-root-tests.json";
const char kInBareRoot[] = "MAV_TEST_BARE_ROOT";
const char kOutput[] = "bare-root-tests.out";

// Runs in the child: nothing here may return but with a reason.
std::string EnterBareRoot(const std::string& root, const std::string& program) {
  if (std::string why = EnterPrivateMountNamespace(); !why.empty()) return why;
  const auto fail = [](const std::string& step) { return step + ": " + std::strerror(errno); };
  // The folder that holds the program and its libraries is shown as it is; below /tmp (a clean
  // clone there) only the program's own folder there, not /tmp, which holds the bare root itself.
  std::string top = program.substr(0, program.find('/', 1));
  if (top == "/tmp") top = program.substr(0, program.find('/', top.size() + 1));
  if (top == program || top == "/tmp" || root.compare(0, top.size() + 1, top + "/") == 0)
    return "the program lies in " + top + ", which the bare root must not show";
  std::vector<std::string> binds = {"/usr", "/etc", "/dev", "/proc", top};
  for (const char* name : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    struct stat status;
    if (lstat(name, &status) != 0) continue;
    if (S_ISLNK(status.st_mode)) {
      char target[4096];
      const ssize_t length = readlink(name, target, sizeof target - 1);
      if (length < 0) return fail(std::string("readlink ") + name);
      target[length] = '\0';
      if (symlink(target, (root + name).c_str()) != 0) return fail(std::string("symlink ") + name);
    } else if (S_ISDIR(status.st_mode)) {
      binds.push_back(name);
    }
  }
  for (const std::string& folder : binds) {
    MakeFolders(root + folder);
    if (mount(folder.c_str(), (root + folder).c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      return fail("binding " + folder);
  }
  MakeFolders(root + "/tmp");
  if (chmod((root + "/tmp").c_str(), 01777) != 0) return fail("chmod /tmp");
  if (chroot(root.c_str()) != 0) return fail("chroot");
  if (chdir("/") != 0) return fail("chdir");
  return "";
}

}  // namespace

std::string BareRootUnavailable() {
  if (geteuid() != 0) return "needs root to chroot";
  if (!CanMountTmpfs()) return "needs a private mount namespace";
  return "";
}

bool InBareRoot() {
  const char* value = std::getenv(kInBareRoot);
  return value && std::strcmp(value, "1") == 0;
}

int RunTestsInBareRoot(const std::string& filter, std::string* reason) {
  char* resolved = realpath("/proc/self/exe", nullptr);
  if (!resolved) {
    *reason = std::string("realpath /proc/self/exe: ") + std::strerror(errno);
    return -1;
  }
  const std::string program = resolved;
  std::free(resolved);
  TempFolder root;
  int pipes[2];
  if (pipe2(pipes, O_CLOEXEC) != 0) {
    *reason = std::string("pipe: ") + std::strerror(errno);
    return -1;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pipes[0]);
    std::string why = EnterBareRoot(root.path(), program);
    if (why.empty()) {
      // The run makes its own machine state root and temporary folder, inside the bare root.
      for (const char* name : {"MAV_TEST_ROLE", "MAV_ROOT", "TMPDIR"}) unsetenv(name);
      setenv(kInBareRoot, "1", 1);
      // Kept out of this run's own output, where the inner run's skips would read as this
      // test's; the caller shows it when the run fails.
      const int output = open(("/tmp/" + std::string(kOutput)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (output >= 0) {
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        close(output);
      }
      const std::string selected = "--gtest_filter=" + filter;
      std::string report = "--gtest_output=json:/tmp/" + std::string(kReport);
      char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(selected.c_str()), report.data(),
                            nullptr};
      execv(program.c_str(), argv);
      why = std::string("exec: ") + std::strerror(errno);
    }
    (void)!write(pipes[1], why.data(), why.size());
    _exit(127);
  }
  close(pipes[1]);
  if (child < 0) {
    close(pipes[0]);
    *reason = std::string("fork: ") + std::strerror(errno);
    return -1;
  }
  std::string why;
  char buffer[512];
  for (ssize_t count; (count = read(pipes[0], buffer, sizeof buffer)) != 0;) {
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) break;
    why.append(buffer, static_cast<size_t>(count));
  }
  close(pipes[0]);
  const int status = WaitChild(child);
  if (!why.empty()) {
    *reason = why;
    return -1;
  }
  // A filter that selects nothing would pass unseen.
  std::smatch count;
  const std::string reportFile = root / ("tmp/" + std::string(kReport));
  const std::string report = PathExists(reportFile) ? ReadFileText(reportFile) : "";
  if (status == 0 && (!std::regex_search(report, count, std::regex(R"("tests": ([0-9]+))")) || count[1] == "0")) {
    *reason = "no test ran for " + filter;
    return -1;
  }
  if (status != 0) {
    const std::string outputFile = root / ("tmp/" + std::string(kOutput));
    // The inner run's skip markers would make this failure read as a skip.
    *reason = "the run in the bare root:\n" +
              std::regex_replace(PathExists(outputFile) ? ReadFileText(outputFile) : std::string(),
                                 std::regex(R"(\[  SKIPPED \])"), "[  skipped ]");
  }
  return status;
}

}  // namespace mav::test
