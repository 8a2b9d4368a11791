/*
 * Gives tests scratch folders, scoped environment changes, file access and a second process. The
 * child side works through the environment: SpawnChild puts a role there and runs the same program
 * again with one test selected, and that test finds the role through ChildRole and takes its child
 * branch. WaitChild turns the child's end into one number, so a parent test only has to expect 0.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/WideString.h"

extern char** environ;

namespace mav::test {

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/mavtest.XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  m_path = buffer.data();
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
  const char* old = std::getenv(name);
  // An unset variable and an empty one are told apart, so the destructor can restore either.
  m_had = old != nullptr;
  if (old) m_old = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (m_had)
    setenv(m_name.c_str(), m_old.c_str(), 1);
  else
    unsetenv(m_name.c_str());
}

// A file that can't be opened reads as "".
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// lstat doesn't follow links, so a dangling symbolic link counts as existing.
bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void MakeFolders(const std::string& path) { std::filesystem::create_directories(path); }

std::u16string U16(const std::string& utf8) { return mav::platform::Utf8ToUtf16(utf8); }
std::string U8(const std::u16string& utf16) { return mav::platform::Utf16ToUtf8(utf16); }

pid_t SpawnChild(const std::string& testName, const std::string& role, const EnvList& env) {
  std::string filter = "--gtest_filter=" + testName;
  pid_t child = fork();
  if (child == 0) {
    setenv("MAV_TEST_ROLE", role.c_str(), 1);
    // Applied after the role, on top of the inherited environment; a name given here replaces the
    // inherited value.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    const char* argv[] = {"/proc/self/exe", filter.c_str(), "--gtest_brief=1", nullptr};
    execve("/proc/self/exe", const_cast<char* const*>(argv), environ);
    // Reached only when execve fails. _exit keeps the forked copy from returning into the parent's
    // test run or running its exit handlers.
    _exit(127);
  }
  return child;
}

int WaitChild(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int RunChild(const std::string& testName, const std::string& role, const EnvList& env) {
  return WaitChild(SpawnChild(testName, role, env));
}

std::string ChildRole() {
  const char* role = std::getenv("MAV_TEST_ROLE");
  return role ? role : "";
}

// Valid only while a test runs; outside one, current_test_info() is null.
std::string CurrentTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace mav::test
