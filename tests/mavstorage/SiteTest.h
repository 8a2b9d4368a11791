// A test that starts from a sample site made by mavstorage init, which is also the machine
// state root of the test and of the programs it runs.
#pragma once

#include <memory>
#include <regex>
#include <string>

#include "ParsedJson.h"
#include "ToolRun.h"

namespace mav::test {

class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_site = m_base.path() + "/site";
    ToolResult init = RunTool({"init", m_site});
    ASSERT_EQ(init.exitCode, 0) << init.out << init.err;
    m_root = std::make_unique<ScopedEnv>("MAV_ROOT", m_site.c_str());
  }

  const std::string& Site() const { return m_site; }

  // Rewrites the site's MAV.XML, replacing every match of pattern (which must match).
  void EditSettings(const std::string& pattern, const std::string& replacement) {
    const std::string path = m_site + "/config/MAV.XML";
    const std::string before = ReadFileText(path);
    const std::regex expression(pattern);
    ASSERT_TRUE(std::regex_search(before, expression)) << pattern;
    WriteFileText(path, std::regex_replace(before, expression, replacement));
  }

  // The --json output of a command that must exit with expectedExit.
  static Json RunJson(std::vector<std::string> words, int expectedExit = 0) {
    words.push_back("--json");
    ToolResult run = RunTool(words);
    EXPECT_EQ(run.exitCode, expectedExit) << run.err;
    return ParseJson(run.out);
  }

 private:
  TempFolder m_base;
  std::string m_site;
  std::unique_ptr<ScopedEnv> m_root;
};

}  // namespace mav::test
