// Shared test helpers: private folders and environment, files, and child processes that
// re-run this test program to act as a second process.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace mav::test {

// A fresh folder under the test process's temporary folder, removed with all it holds.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Sets (or, with a null value, unsets) one environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  bool m_had;
  std::string m_old;
};

std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
bool PathExists(const std::string& path);
void MakeFolders(const std::string& path);

std::u16string U16(const std::string& utf8);
std::string U8(const std::u16string& utf16);

// Child processes: the test program run again with one test selected and a role in the
// environment variable MAV_TEST_ROLE. The child test reads its role with ChildRole().
using EnvList = std::vector<std::pair<std::string, std::string>>;
pid_t SpawnChild(const std::string& testName, const std::string& role, const EnvList& env = {});
// Exit code of the child, or 128 + signal when a signal ended it.
int WaitChild(pid_t child);
int RunChild(const std::string& testName, const std::string& role, const EnvList& env = {});
// The role this process was started with, or "" in the parent.
std::string ChildRole();
// The full name of the running test, as SpawnChild takes it.
std::string CurrentTestName();

}  // namespace mav::test
