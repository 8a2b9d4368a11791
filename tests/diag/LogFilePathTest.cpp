#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "diag/Log.h"
#include "platform/RegKey.h"
#include "support/TestSupport.h"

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
      {"nothing", "$HOST" "logs\\cvxVideo.log"},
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
    for (auto [token, value] : {std::pair<std::string, std::string>{"$ROOT", root.path()},
                                {"$TMP", root / "tmp"},
                                {"$HOST", HostFolder()}}) {
      size_t at = expected.find(token);
      if (at != std::string::npos) expected.replace(at, token.size(), value);
    }
    EXPECT_EQ(ReadFileText(out), expected) << c.role;
    if (std::string(c.role) == "registry-native") {
      EXPECT_TRUE(PathExists(root / "mylogs"));
    }
  }
}

}  // namespace
