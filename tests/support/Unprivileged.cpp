/*
 * As root, gives the folders and a fresh temporary folder to nobody, forks, and runs the check in
 * a child that has dropped its rights; the child's exit code carries the outcome back to the
 * parent. Without root the check simply runs in place. Ownership and search bits are changed
 * before the fork, while the process still may.
 */
#include "support/Unprivileged.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/TestSupport.h"

namespace mav::test {

namespace {

constexpr uid_t kNobody = 65534;

void GiveToNobody(const std::string& folder) {
  // lchown changes a symbolic link itself, so a link in the folder never gives away its target.
  ASSERT_EQ(lchown(folder.c_str(), kNobody, kNobody), 0) << folder;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    ASSERT_EQ(lchown(it->path().c_str(), kNobody, kNobody), 0) << it->path();
  ASSERT_FALSE(error) << folder << ": " << error.message();
}

// Lets others pass through every folder above path, which the test's private folders are not.
void OpenForSearch(const std::string& path) {
  for (std::filesystem::path above = std::filesystem::path(path).parent_path(); above != above.root_path();
       above = above.parent_path()) {
    struct stat status {};
    ASSERT_EQ(stat(above.c_str(), &status), 0) << above;
    if (status.st_mode & S_IXOTH) continue;
    // Adds just the missing bit: 0700 becomes 0701, which lets others pass through but not list.
    ASSERT_EQ(chmod(above.c_str(), (status.st_mode & 07777) | S_IXOTH), 0) << above;
  }
}

[[noreturn]] void RunAsNobody(const std::string& tmp, const std::function<void()>& check) {
  // Groups go before the user, since a process that is no longer root may not change them. Setting
  // the saved ids too leaves no way back.
  if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
      setresuid(kNobody, kNobody, kNobody) != 0) {
    std::perror("becoming nobody");
    _exit(3);
  }
  setenv("TMPDIR", tmp.c_str(), 1);
  int code = 0;
  try {
    check();
    code = ::testing::Test::HasFailure() ? 1 : 0;
  } catch (...) {
    ADD_FAILURE() << "the check as nobody threw";
    code = 4;
  }
  // _exit flushes no stdio buffers, so without this the child's failure messages could be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace

void RunUnprivileged(const std::vector<std::string>& folders, const std::function<void()>& check) {
  if (geteuid() != 0) {
    check();
    return;
  }
  TempFolder tmp;
  for (const std::string& folder : folders) {
    GiveToNobody(folder);
    OpenForSearch(folder);
  }
  GiveToNobody(tmp.path());
  OpenForSearch(tmp.path());
  // A failed ASSERT in the helpers returns only from the helper, so it is checked for here.
  if (::testing::Test::HasFatalFailure()) return;
  // Text still buffered at the fork would be printed by both processes.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  ASSERT_GE(child, 0) << "fork";
  if (child == 0) RunAsNobody(tmp.path(), check);
  EXPECT_EQ(WaitChild(child), 0) << "the check as nobody failed";
}

}  // namespace mav::test
