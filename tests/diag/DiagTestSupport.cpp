#include "DiagTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/Module.h"
#include "platform/RegKey.h"
#include "support/TestSupport.h"

// The test program's version resource, which the first line of a log file names.
MAV_DEFINE_VERSION_RESOURCE(1, 2, 3, 4, u"diagnostics tests", u"1.2.3", u"diag_tests", u"diag_tests");

namespace mav::test {

std::string LogFolder() { return std::string(std::getenv("MAV_ROOT")) + "/logs"; }
std::string LogFile() { return LogFolder() + "/cvxVideo.log"; }

std::vector<std::string> LogLines() {
  std::string text = ReadFileText(LogFile());
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

void StartFreshLog() {
  MakeFolders(LogFolder());
  unlink(LogFile().c_str());
}

namespace {

// Points the video log of every test process (children included) at the private machine.
// The folder is given without its trailing backslash, as administrators often write it.
class LogFolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!ChildRole().empty()) return;  // children share the parent's machine
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvex\\Gatehold", KEY_WRITE), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(u"LogFilePath", U16(LogFolder()).c_str()), ERROR_SUCCESS);
  }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new LogFolderEnvironment);

}  // namespace

}  // namespace mav::test
