// What scripts rely on: every command takes --json, and every answer starts with the version
// of its shape and the result as the messages print it, whatever else the command adds.
#include <gtest/gtest.h>

#include <algorithm>

#include <regex>
#include <set>
#include <sstream>

#include "SiteTest.h"

namespace mav::test {
namespace {

class MavstorageJsonAnswer : public SiteTest {};

// The name of the command the words run: one word, or two for a group.
std::string CommandName(const std::vector<std::string>& words) {
  static const std::set<std::string> kGroups = {"reg", "db", "migration", "volume", "drive"};
  return kGroups.count(words[0]) ? words[0] + " " + words[1] : words[0];
}

std::set<std::string> ListedCommands() {
  const std::string help = RunTool({"--help"}).out;
  std::set<std::string> names;
  std::istringstream lines(help.substr(help.find("Commands:\n") + 10));
  for (std::string line; std::getline(lines, line) && line.compare(0, 2, "  ") == 0;) {
    std::istringstream words(line);
    std::vector<std::string> parts(2);
    words >> parts[0] >> parts[1];
    names.insert(CommandName(parts));
  }
  return names;
}

void ExpectEnvelope(const Json& answer, int exitCode) {
  const std::vector<std::string> keys = Keys(answer);
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys[0], "version");
  EXPECT_EQ(keys[1], "result");
  EXPECT_EQ(answer.at("version").get<int>(), 3);
  const std::string result = answer.at("result").get<std::string>();
  EXPECT_TRUE(std::regex_match(result, std::regex("0x[0-9a-f]{8}( [A-Z_0-9()]+)?"))) << result;
  if (exitCode == 0) {
    EXPECT_EQ(result, "0x00000000 S_OK");
  } else if (exitCode == 3) {
    EXPECT_EQ(result.compare(0, 3, "0x8"), 0) << result;
  }
}

TEST_F(MavstorageJsonAnswer, EveryCommandAnswersWithTheEnvelope) {
  const std::string content = Site() + "/storage/content1";
  const std::string key = "HKLM\\Software\\JsonAnswer";
  // In an order that leaves the site whole for the next line; unregister comes last.
  const std::vector<std::vector<std::string>> lines = {
      {"setup"},
      {"init", Site() + "/../second"},
      {"locations"},
      {"check"},
      {"stats", "D:"},
      {"select", "--stream", "1", "--track", "1"},
      {"index"},
      {"metrics"},
      {"migration", "plan"},
      {"migration", "check"},
      {"migration", "reload"},
      {"migration", "set", "Video", "2048", content + ":1"},
      {"migration", "commit", "--yes"},
      {"migration", "restore", "--yes"},
      {"reg", "set", key, "Value", "--data", "1"},
      {"reg", "query", key},
      // Its --json names the file of the export document ("-": standard output), which is
      // what reg import reads, not an answer.
      {"reg", "export", key, "--json", "-"},
      {"reg", "import", Site() + "/../exported.json"},
      {"reg", "delete", key, "--yes"},
      {"db", "create"},
      {"db", "add-file", "--location", content, "--stream", "1", "--track", "1", "--size", "10"},
      {"db", "list"},
      {"db", "usage"},
      {"db", "send"},
      {"volume", "claim", content},
      {"volume", "list"},
      {"volume", "release", content},
      {"drive", "add", "E:", Site()},
      {"drive", "list"},
      {"drive", "remove", "E:"},
      {"register"},
      {"unregister"},
  };
  ASSERT_EQ(RunTool({"reg", "set", key, "Kept", "--data", "2"}).exitCode, 0);
  ASSERT_EQ(RunTool({"reg", "export", key, "--json", Site() + "/../exported.json"}).exitCode, 0);
  std::set<std::string> covered;
  for (std::vector<std::string> words : lines) {
    covered.insert(CommandName(words));
    SCOPED_TRACE(CommandName(words));
    const bool document = std::find(words.begin(), words.end(), "--json") != words.end();
    if (!document) words.push_back("--json");
    ToolResult run = RunTool(words);
    ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1 || run.exitCode == 3) << run.exitCode << run.err;
    Json answer;
    ASSERT_NO_THROW(answer = ParseJson(run.out)) << run.out;
    if (document)
      EXPECT_EQ(answer.at("format").get<std::string>(), "mavstorage registry export 1");
    else
      ExpectEnvelope(answer, run.exitCode);
  }
  EXPECT_EQ(covered, ListedCommands());
}

// A command that only changes something answers with its result and its lines for people,
// and nothing but the JSON reaches standard output.
TEST_F(MavstorageJsonAnswer, AWriterAnswersItsResultAndItsLines) {
  struct Case {
    std::vector<std::string> words;
    int exitCode;
    const char* result;
  };
  const Case cases[] = {
      {{"drive", "add", "E:", Site()}, 0, "0x00000000 S_OK"},
      {{"drive", "remove", "Q:"}, 1, "0x00000001 S_FALSE"},
      {{"volume", "claim", Site() + "/nope"}, 3, "0x80070002 HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
      {{"reg", "delete", "HKLM\\Software\\NoSuchKey"}, 1, "0x00000001 S_FALSE"},
  };
  for (Case c : cases) {
    SCOPED_TRACE(CommandName(c.words));
    const ToolResult text = RunTool(c.words);
    if (c.words[1] == "add") RunTool({"drive", "remove", "E:"});
    c.words.push_back("--json");
    const ToolResult run = RunTool(c.words);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(text.exitCode, c.exitCode) << text.err;
    const Json answer = ParseJson(run.out);
    EXPECT_EQ(Keys(answer), (std::vector<std::string>{"version", "result", "lines"}));
    EXPECT_EQ(answer.at("result").get<std::string>(), c.result);
    std::string lines;
    for (const Json& line : answer.at("lines")) lines += line.get<std::string>() + "\n";
    EXPECT_EQ(lines, text.out);
  }
}

}  // namespace
}  // namespace mav::test
