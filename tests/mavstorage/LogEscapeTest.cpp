// A location path with control characters, as a person running mavstorage sees it on
// standard error and as the site's video log keeps it: escaped the same way in both, and one
// line in the log, so no path can forge a log line.
#include <gtest/gtest.h>

#include <sstream>

#include "SiteTest.h"

namespace mav::test {
namespace {

class MavstorageLog : public SiteTest {};

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(MavstorageLog, ControlCharactersInAPathAreEscapedInTheLogAsOnStandardError) {
  const std::string path = "D:\\gone\n2026-12-24 10:00:00.000 pid 1 tid 1 forged\r\t\x01\x1b[31m\x7f end";
  ToolResult run = RunTool({"stats", path});
  EXPECT_EQ(run.exitCode, 1) << run.err;  // the volume cannot be read

  std::string shown;
  for (const std::string& line : LinesOf(run.err))
    if (line.rfind("mavstorage: log: ", 0) == 0 && line.find("gone") != std::string::npos)
      shown = line.substr(std::string("mavstorage: log: ").size());
  ASSERT_NE(shown, "") << run.err;
  EXPECT_NE(shown.find("D:\\gone\\n2026-12-24 10:00:00.000 pid 1 tid 1 forged\\r\\t\\x01\\x1b[31m\\x7f end"),
            std::string::npos)
      << shown;

  const std::vector<std::string> logged = LinesOf(ReadFileText(Site() + "/logs/cvxVideo.log"));
  for (const std::string& line : logged)
    EXPECT_NE(line.rfind("2026-12-24 10:00:00.000 pid 1 tid 1 forged", 0), 0u) << "a forged line: " << line;
  size_t naming = 0;
  for (const std::string& line : logged) {
    if (line.find("gone") == std::string::npos) continue;
    ++naming;
    ASSERT_GE(line.size(), shown.size() + 1);
    EXPECT_EQ(line.substr(line.size() - shown.size() - 1), shown + "\r") << line;
  }
  EXPECT_EQ(naming, 1u);
}

}  // namespace
}  // namespace mav::test
