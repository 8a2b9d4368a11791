// setup and init started under umask 000: every folder and file they make, theirs and the
// components' (the registry, the log, its lock, the database), is 0755 or 0644, and only what
// must be private is 0600, so no other user may move registry/ aside or plant anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "ToolRun.h"

namespace mav::test {
namespace {

namespace fs = std::filesystem;

// The umask of the test process and of the programs it starts, restored after.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
  ~ScopedUmask() { ::umask(m_previous); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t m_previous;
};

// The files that hold a secret (the database server's connection string, records waiting for
// the server) and so are the owner's alone.
const std::set<std::string> kPrivateFiles = {"registry/machine.db", "registry/MavDBQueue.db"};

// "path mode" for everything below root whose mode is not the one it should have; links
// have no mode of their own.
std::string WrongModes(const std::string& root) {
  std::string wrong;
  const auto check = [&](const fs::path& path) {
    struct stat st = {};
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    const std::string relative = fs::relative(path, root).string();
    const mode_t wanted = S_ISDIR(st.st_mode) ? 0755 : kPrivateFiles.count(relative) ? 0600 : 0644;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    if ((st.st_mode & 07777) != wanted) wrong += relative + " " + mode + "\n";
  };
  check(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) check(entry.path());
  return wrong;
}

std::string FileName(const fs::path& path) { return path.filename().string(); }

// Whether some file below root has the name.
bool Holds(const std::string& root, const std::string& name) {
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (FileName(entry.path()) == name) return true;
  return false;
}

TEST(MadeFileModes, SetupMakesNothingOthersMayWrite) {
  TempFolder base;
  const std::string root = base / "machine";
  const ScopedEnv rootVariable("MAV_ROOT", root.c_str());
  const ScopedUmask open(0);
  ToolResult made = RunTool({"setup"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // A settings file that will not load: the settings component writes the video log.
  WriteFileText(root + "/config/MAV.XML", "not xml");
  ASSERT_EQ(::chmod((root + "/config/MAV.XML").c_str(), 0644), 0);
  EXPECT_EQ(RunTool({"setup"}).exitCode, 3);
  for (const char* name : {"machine.db", "cvxVideo.log", "MavVideo.db", "dosdevices", "locks"})
    EXPECT_TRUE(Holds(root, name)) << name << " was made, so its mode is looked at";
  EXPECT_EQ(WrongModes(root), "");
}

TEST(MadeFileModes, InitMakesNothingOthersMayWrite) {
  TempFolder base;
  const std::string site = base / "site";
  const ScopedUmask open(0);
  ToolResult made = RunTool({"init", site});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  for (const char* name : {"machine.db", "MAV.XML", "MavVideo.db", "0001.mav", "0001.mei", "dosdevices"})
    EXPECT_TRUE(Holds(site, name)) << name << " was made, so its mode is looked at";
  EXPECT_EQ(WrongModes(site), "");
}

}  // namespace
}  // namespace mav::test
