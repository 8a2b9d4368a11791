#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/RegKey.h"
#include "support/TestSupport.h"
#include "videolog/Log.h"

using namespace mav::test;

namespace {

void SetString(const char16_t* key, const char16_t* name, const std::u16string& value, DWORD type = REG_SZ,
               bool terminated = true) {
  CRegKey handle;
  ASSERT_EQ(handle.Create(HKEY_LOCAL_MACHINE, key, KEY_WRITE), ERROR_SUCCESS);
  DWORD bytes = static_cast<DWORD>((value.size() + (terminated ? 1 : 0)) * 2);
  ASSERT_EQ(handle.SetValue(name, type, value.c_str(), bytes), ERROR_SUCCESS);
}

const char16_t kGatehold[] = u"SOFTWARE\\Corvex\\Gatehold";
const char16_t kProduct[] = u"SOFTWARE\\Corvex\\MVSSuite\\7.4";

std::string HostFolder() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string exe(path, length > 0 ? static_cast<size_t>(length) : 0);
  return exe.substr(0, exe.rfind('/') + 1);
}

struct Case {
  const char* role;
  std::string expected;  // the path GetLogFilePath gives; "$ROOT", "$TMP" and "$HOST" stand for the child's folders
};

// Each case runs in a fresh process with its own machine, because the log folder is worked
// out once per process.
TEST(GetLogFilePath, FollowsRegistryThenConfigurationFolderThenTemporaryFolder) {
  const std::string role = ChildRole();
  if (!role.empty()) {
    std::string root = std::getenv("MAV_ROOT");
    if (role == "registry-no-backslash") SetString(kGatehold, u"LogFilePath", u"Q:\\logs");
    if (role == "registry-backslash") SetString(kGatehold, u"LogFilePath", u"Q:\\logs\\");
    if (role == "registry-native") SetString(kGatehold, u"LogFilePath", U16(root + "/mylogs"));
    if (role == "registry-expandable") SetString(kGatehold, u"LogFilePath", u"%TEMP%\\x", REG_EXPAND_SZ);
    if (role == "registry-too-long") SetString(kGatehold, u"LogFilePath", std::u16string(300, u'q'));
    if (role == "registry-fills-buffer") SetString(kGatehold, u"LogFilePath", std::u16string(260, u'q'));
    if (role == "registry-unterminated") SetString(kGatehold, u"LogFilePath", u"Q:\\x", REG_SZ, false);
    if (role == "registry-dword") {
      CRegKey key;
      key.Create(HKEY_LOCAL_MACHINE, kGatehold, KEY_WRITE);
      key.SetDWORDValue(u"LogFilePath", 7);
    }
    if (role.rfind("registry-", 0) == 0 || role == "config") SetString(kProduct, u"ConfigPath", u"C:\\cfg");
    if (role == "install") SetString(kProduct, u"InstallPath", u"C:\\inst\\");
    if (role == "config-too-long") SetString(kProduct, u"ConfigPath", std::u16string(257, u'c'));
    WCHAR path[XV::kLogPathSize];
    XV::GetLogFilePath(path);
    WriteFileText(std::getenv("MAV_TEST_OUT"), U8(path));
    return;
  }

  const Case cases[] = {
      {"registry-no-backslash", "Q:\\logs\\cvxVideo.log"},
      {"registry-backslash", "Q:\\logs\\cvxVideo.log"},
      {"registry-native", "$ROOT/mylogs\\cvxVideo.log"},
      {"registry-expandable", "%TEMP%\\x\\cvxVideo.log"},  // not expanded
      {"registry-too-long", "C:\\cfg\\logs\\cvxVideo.log"},
      {"registry-fills-buffer", "C:\\cfg\\logs\\cvxVideo.log"},  // no room for its backslash
      {"registry-unterminated", "C:\\cfg\\logs\\cvxVideo.log"},
      {"registry-dword", "C:\\cfg\\logs\\cvxVideo.log"},
      {"config", "C:\\cfg\\logs\\cvxVideo.log"},
      {"install", "C:\\inst\\logs\\cvxVideo.log"},
      {"nothing",
       "$HOST"
       "logs\\cvxVideo.log"},
      {"config-too-long", "$TMP/cvxVideo.log"},
  };
  for (const Case& c : cases) {
    TempFolder root;
    MakeFolders(root / "tmp");
    std::string out = root / "out";
    ASSERT_EQ(RunChild(CurrentTestName(), c.role,
                       {{"MAV_ROOT", root.path()}, {"TMPDIR", root / "tmp"}, {"MAV_TEST_OUT", out}}),
              0)
        << c.role;
    std::string expected = c.expected;
    for (auto [token, value] :
         {std::pair<std::string, std::string>{"$ROOT", root.path()}, {"$TMP", root / "tmp"}, {"$HOST", HostFolder()}}) {
      size_t at = expected.find(token);
      if (at != std::string::npos) expected.replace(at, token.size(), value);
    }
    EXPECT_EQ(ReadFileText(out), expected) << c.role;
    if (std::string(c.role) == "registry-native") {
      EXPECT_TRUE(PathExists(root / "mylogs"));
    }
  }
}

// A folder of exactly length units below root: root, a separator, and a padded name.
std::string FolderOfLength(const std::string& root, size_t length) {
  return root + "/" + std::string(length - root.size() - 1, 'p');
}

// Folders near the length at which "cvxVideo.log" no longer fits behind them: such a folder
// counts as absent and the next one is used, so a line is always written somewhere.
TEST(GetLogFilePath, AFolderTooLongForTheFileNameGivesWayToTheNext) {
  const std::string role = ChildRole();
  if (!role.empty()) {
    // role: "<registry length>[s] <configuration length>", 0 for a value that is not set.
    const std::string root = std::getenv("MAV_ROOT");
    size_t registryLength = std::stoul(role);
    const bool separator = role.find('s') != std::string::npos;
    size_t configLength = std::stoul(role.substr(role.find(' ') + 1));
    if (registryLength)
      SetString(kGatehold, u"LogFilePath",
                U16(FolderOfLength(root, registryLength - (separator ? 1 : 0)) + (separator ? "\\" : "")));
    std::string config = configLength ? FolderOfLength(root, configLength) : root + "/cfg";
    MakeFolders(config);
    SetString(kProduct, u"ConfigPath", U16(config));
    XV::CLog().Write(u"%s", u"probe");
    return;
  }

  struct LengthCase {
    size_t registryLength;  // of the value as stored, separator included
    bool separator;         // the value ends with a backslash
    size_t configLength;    // 0: a short configuration folder
    const char* folder;     // where the log is: "registry", "config" or "temporary"
  };
  std::vector<LengthCase> cases;
  // With the backslash added and "cvxVideo.log" behind it, 261 units hold a folder of 248.
  for (size_t length = 248; length <= 260; ++length)
    cases.push_back({length, false, 0, length <= 248 ? "registry" : "config"});
  cases.push_back({249, true, 0, "registry"});
  cases.push_back({250, true, 0, "config"});
  cases.push_back({260, true, 0, "config"});
  // The configuration folder takes a backslash and "logs\": 243 units are the most that fit.
  for (size_t length = 240; length <= 250; ++length)
    cases.push_back({0, false, length, length <= 243 ? "config" : "temporary"});
  cases.push_back({255, false, 245, "temporary"});  // both too long

  for (const LengthCase& c : cases) {
    const std::string childRole =
        std::to_string(c.registryLength) + (c.separator ? "s " : " ") + std::to_string(c.configLength);
    SCOPED_TRACE(childRole);
    TempFolder root;
    MakeFolders(root / "tmp");
    ASSERT_EQ(RunChild(CurrentTestName(), childRole, {{"MAV_ROOT", root.path()}, {"TMPDIR", root / "tmp"}}), 0);
    const std::map<std::string, std::string> files = {
        {"registry", c.registryLength
                         ? FolderOfLength(root.path(), c.registryLength - (c.separator ? 1 : 0)) + "/cvxVideo.log"
                         : ""},
        {"config",
         (c.configLength ? FolderOfLength(root.path(), c.configLength) : root / "cfg") + "/logs/cvxVideo.log"},
        {"temporary", root / "tmp/cvxVideo.log"},
    };
    for (const auto& [folder, file] : files) {
      if (file.empty()) continue;
      if (folder == c.folder)
        EXPECT_NE(ReadFileText(file).find("probe\r\n"), std::string::npos) << "no log in the " << folder << " folder";
      else
        EXPECT_FALSE(PathExists(file)) << "a log in the " << folder << " folder";
    }
  }
}

}  // namespace
