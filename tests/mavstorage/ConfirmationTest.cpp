// The commands that replace or delete what cannot be typed back: at a terminal they show what
// goes and act only on a yes; without a terminal they refuse unless given --yes.
#include <gtest/gtest.h>

#include <regex>

#include "SiteTest.h"

namespace mav::test {
namespace {

constexpr char kStorageConfig[] = "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4\\StorageConfig";
constexpr char kBackup[] = "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4\\StorageConfigBackup";
constexpr char kDoomed[] = "HKLM\\SOFTWARE\\Doomed";

class MavstorageConfirmation : public SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    ASSERT_EQ(RunTool({"migration", "commit", "--yes"}).exitCode, 0);
    // A commit now would change the reserve, and leave a backup to restore.
    EditSettings("<LeaveSpaceFree>2048<", "<LeaveSpaceFree>1024<");
    ASSERT_EQ(RunTool({"reg", "set", std::string(kDoomed) + "\\child", "v", "--data", "x"}).exitCode, 0);
  }

  // The registry keys the commands change, as reg query prints them.
  static std::string State() {
    std::string state;
    for (const char* key : {kStorageConfig, kBackup, kDoomed}) state += RunTool({"reg", "export", key}).out + "|";
    return state;
  }
};

struct Confirmed {
  const char* what;
  std::vector<std::string> words;
  const char* shown;  // a pattern of what is shown before the question
  const char* question;
};

TEST_F(MavstorageConfirmation, AsksAtATerminalAndRefusesScriptsWithoutYes) {
  const Confirmed commands[] = {
      {"reg delete",
       {"reg", "delete", kDoomed},
       "holds 1 value in 2 keys",
       "Delete HKEY_LOCAL_MACHINE\\SOFTWARE\\Doomed"},
      {"migration commit",
       {"migration", "commit"},
       R"(\*  LeaveSpaceFree  0x00000800 \(2048\) +0x00000400 \(1024\)\n)",
       "Replace the stored layout? [y/N] "},
      {"migration commit --json", {"migration", "commit", "--json"}, "after the commit", "Replace the stored layout?"},
  };
  for (const Confirmed& command : commands) {
    SCOPED_TRACE(command.what);
    const std::string before = State();

    ToolResult script = RunTool(command.words);
    EXPECT_EQ(script.exitCode, 2) << script.err;
    EXPECT_NE(script.err.find("asks first, but standard input is not a terminal to ask on: give --yes"),
              std::string::npos)
        << script.err;
    EXPECT_EQ(State(), before);

    for (const char* refusal : {"n\n", "\n", "whatever\n", "\x04"}) {
      SCOPED_TRACE(refusal);
      ToolResult declined = RunToolOnTerminal(command.words, refusal);
      EXPECT_EQ(declined.exitCode, 1) << declined.err;
      EXPECT_TRUE(std::regex_search(declined.err, std::regex(command.shown))) << declined.err;
      EXPECT_NE(declined.err.find(command.question), std::string::npos) << declined.err;
      EXPECT_EQ(State(), before);
      // Standard output stays one document for scripts, the refusal in it.
      if (command.words.back() == "--json") {
        EXPECT_EQ(ParseJson(declined.out).at("result").get<std::string>(), "0x800704c7") << declined.out;
      }
    }
    ToolResult confirmed = RunToolOnTerminal(command.words, " Yes \n");
    EXPECT_EQ(confirmed.exitCode, 0) << confirmed.err;
    EXPECT_NE(State(), before);
    if (command.words.back() == "--json") {
      EXPECT_EQ(ParseJson(confirmed.out).at("migrationType").get<int>(), 0) << confirmed.out;
    }
    if (command.words[0] == "migration") {
      // Back to the layout before, for the next case.
      ASSERT_EQ(RunTool({"migration", "restore", "--yes"}).exitCode, 0);
      EXPECT_EQ(State().substr(0, before.find('|')), before.substr(0, before.find('|')));
    }
  }
}

TEST_F(MavstorageConfirmation, RestoreAsksTheSameWay) {
  ASSERT_EQ(RunTool({"migration", "commit", "--yes"}).exitCode, 0);
  const std::string before = State();
  EXPECT_EQ(RunTool({"migration", "restore"}).exitCode, 2);
  ToolResult declined = RunToolOnTerminal({"migration", "restore"}, "no\n");
  EXPECT_EQ(declined.exitCode, 1) << declined.err;
  EXPECT_TRUE(
      std::regex_search(declined.err, std::regex(R"(\*  LeaveSpaceFree  0x00000400 \(1024\) +0x00000800 \(2048\)\n)")))
      << declined.err;
  EXPECT_EQ(State(), before);
  ToolResult confirmed = RunToolOnTerminal({"migration", "restore"}, "y\n");
  EXPECT_EQ(confirmed.exitCode, 0) << confirmed.err;
  EXPECT_NE(State(), before);
}

TEST_F(MavstorageConfirmation, NothingIsAskedWhereNothingIsLost) {
  const std::string before = State();
  // One value, and a key that is not there.
  ToolResult value = RunTool({"reg", "delete", std::string(kDoomed) + "\\child", "v"});
  EXPECT_EQ(value.exitCode, 0) << value.err;
  EXPECT_EQ(RunTool({"reg", "delete", "HKLM\\SOFTWARE\\Nowhere"}).exitCode, 1);
  // A commit that changes nothing says so and commits without a question.
  EditSettings("<LeaveSpaceFree>1024<", "<LeaveSpaceFree>2048<");
  ToolResult same = RunToolOnTerminal({"migration", "commit"}, "");
  EXPECT_EQ(same.exitCode, 0) << same.err;
  EXPECT_NE(same.err.find("the commit changes nothing"), std::string::npos) << same.err;
  EXPECT_EQ(same.err.find("[y/N]"), std::string::npos) << same.err;
}

}  // namespace
}  // namespace mav::test
