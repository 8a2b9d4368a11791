/*
 * Checks where GetConfigFolder looks: the ConfigPath registry value first, then InstallPath, then
 * the folder of the running program. The one test plays two parts. The parent starts it again for
 * each case with a role and a root folder of its own; the child sees the role, writes the matching
 * registry values and leaves the folder it got in a file, which the parent compares.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/RegKey.h"
#include "productpaths/ConfigFolder.h"
#include "support/TestSupport.h"

using namespace mav::test;

namespace {

void SetString(const char16_t* name, const std::u16string& value) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvex\\MVSSuite\\7.4", KEY_WRITE), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(name, value.c_str()), ERROR_SUCCESS);
}

std::string HostFolder() {
  char path[4096];
  // readlink adds no terminating zero, so the string is built from the returned length; a failure
  // gives an empty one.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string exe(path, length > 0 ? static_cast<size_t>(length) : 0);
  return exe.substr(0, exe.rfind('/') + 1);
}

// Each case runs in a fresh process with its own machine: the folder is worked out once.
TEST(GetConfigFolder, ConfigPathThenInstallPathThenHostFolder) {
  const std::string role = ChildRole();
  if (!role.empty()) {
    if (role == "config") SetString(u"ConfigPath", u"C:\\cfg");
    if (role == "config-with-backslash") SetString(u"ConfigPath", u"C:\\cfg\\");
    if (role == "both") {
      SetString(u"ConfigPath", u"C:\\cfg");
      SetString(u"InstallPath", u"C:\\inst");
    }
    if (role == "empty-config") {
      SetString(u"ConfigPath", u"");
      SetString(u"InstallPath", u"C:\\inst");
    }
    if (role == "native") SetString(u"ConfigPath", u"/srv/mav/");
    if (role == "too-long") SetString(u"ConfigPath", std::u16string(260, u'c'));
    // With its backslash this comes to 260 characters, the length refused above, so the host
    // folder is used.
    if (role == "no-room-for-backslash") SetString(u"ConfigPath", std::u16string(259, u'c'));
    WriteFileText(std::getenv("MAV_TEST_OUT"), U8(mav::storage::GetConfigFolder()));
    return;
  }
  const std::pair<const char*, std::string> cases[] = {
      {"config", "C:\\cfg\\"},
      {"config-with-backslash", "C:\\cfg\\"},
      {"both", "C:\\cfg\\"},
      {"empty-config", "C:\\inst\\"},
      {"native", "/srv/mav/"},
      {"too-long", HostFolder()},
      {"no-room-for-backslash", HostFolder()},
      {"nothing", HostFolder()},
  };
  for (const auto& [role_, expected] : cases) {
    TempFolder root;
    std::string out = root / "out";
    ASSERT_EQ(RunChild(CurrentTestName(), role_, {{"MAV_ROOT", root.path()}, {"MAV_TEST_OUT", out}}), 0) << role_;
    EXPECT_EQ(ReadFileText(out), expected) << role_;
  }
}

}  // namespace
