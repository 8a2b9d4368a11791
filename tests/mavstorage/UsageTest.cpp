// What every command of mavstorage shares: --help, and usage errors that exit 2 without
// doing anything.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "ToolRun.h"

namespace mav::test {
namespace {

// Each test starts on a state root of its own, so a registry folder found there afterwards was
// made by a command the test ran.
class MavstorageUsage : public PrivateRootTest {};

// The command names the overview lists.
std::vector<std::string> ListedCommands() {
  // The names come from the program's own overview, so a command added there is put through the
  // help test without being named here.
  ToolResult run = RunTool({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  std::vector<std::string> names;
  // Ten is the length of the heading with its line end; the list then runs up to the first line
  // not indented by two spaces.
  std::istringstream lines(run.out.substr(run.out.find("Commands:\n") + 10));
  for (std::string line; std::getline(lines, line) && line.compare(0, 2, "  ") == 0;) {
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    // Only a group's commands have a name of two words: a line starting with "reg query" gives
    // "reg query", one starting with "stats" gives "stats" whatever follows. A new group has to be
    // added here, and to the list of groups in the help test, or its commands are all taken for
    // the first word.
    const bool grouped =
        first == "reg" || first == "db" || first == "migration" || first == "volume" || first == "drive";
    names.push_back(grouped ? first + " " + second : first);
  }
  return names;
}

TEST_F(MavstorageUsage, EveryCommandAnswersHelp) {
  const std::vector<std::string> names = ListedCommands();
  const std::set<std::string> listed(names.begin(), names.end());
  // The loop below tests only what the overview lists, so a command dropped from the overview
  // would go unnoticed without these fixed names. More may be listed than are named here.
  for (const char* fixed : {"setup",
                            "init",
                            "locations",
                            "check",
                            "stats",
                            "select",
                            "index",
                            "migration plan",
                            "migration check",
                            "migration reload",
                            "migration commit",
                            "migration restore",
                            "migration set",
                            "reg query",
                            "reg set",
                            "reg delete",
                            "reg export",
                            "reg import",
                            "db add-file",
                            "db list",
                            "volume claim",
                            "volume list",
                            "volume release",
                            "drive add",
                            "drive list",
                            "drive remove"})
    EXPECT_TRUE(listed.count(fixed)) << fixed;

  for (const std::string& name : names) {
    // A name such as "reg query" must reach the program as two arguments, not as one with a space
    // in it.
    std::istringstream split(name);
    std::vector<std::string> words;
    for (std::string word; split >> word;) words.push_back(word);
    // --help wins over anything else on the line, even words that would be a usage error.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"--help"}, {"-h"}, {"--bogus", "--help"}}) {
      std::vector<std::string> all = words;
      all.insert(all.end(), extra.begin(), extra.end());
      ToolResult run = RunTool(all);
      EXPECT_EQ(run.exitCode, 0) << name;
      // Eighteen is the length of "usage: mavstorage " with its space. For "stats" the first 23
      // characters are compared, so the output has to begin with the usage line of that very
      // command.
      EXPECT_EQ(run.out.compare(0, 18 + name.size(), "usage: mavstorage " + name), 0) << run.out;
      EXPECT_EQ(run.err, "");
    }
    std::vector<std::string> help = {"help"};
    help.insert(help.end(), words.begin(), words.end());
    EXPECT_EQ(RunTool(help).exitCode, 0) << name;
  }
  // A group's name with --help succeeds, whereas the bare name is a usage error, as the list of
  // mistakes below has it for each of these groups.
  for (const char* group : {"reg", "db", "migration", "volume", "drive"}) {
    ToolResult run = RunTool({group, "--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find(std::string(group) + " "), std::string::npos);
  }
  EXPECT_EQ(RunTool({"--version"}).exitCode, 0);
  EXPECT_FALSE(PathExists(RootPath() + "/registry")) << "help reads and writes nothing";
}

// A mistyped command is answered with the nearest one, where one is near enough.
TEST_F(MavstorageUsage, AMistypedCommandIsAnsweredWithTheNearest) {
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  // Inside a group the suggestion is the full name, "migration plan" for "plna", so it can be
  // typed as it stands. "zzzzzz" is near no command and gets no suggestion.
  const Case cases[] = {
      {{"lcoations"}, "mavstorage: no command 'lcoations'; did you mean 'locations'?\n"},
      {{"help", "stast"}, "mavstorage: no command 'stast'; did you mean 'stats'?\n"},
      {{"migration", "plna"}, "mavstorage migration: no command 'plna'; did you mean 'migration plan'?\n"},
      {{"reg", "qurey", "HKLM"}, "mavstorage reg: no command 'qurey'; did you mean 'reg query'?\n"},
      {{"zzzzzz"}, "mavstorage: no command 'zzzzzz'\n"},
  };
  for (const Case& c : cases) {
    ToolResult run = RunTool(c.words);
    EXPECT_EQ(run.exitCode, 2);
    // Only the first line is compared, with its line end. Were there no line end, npos + 1 would
    // wrap to 0 and the empty text would match no message.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.message);
  }
  EXPECT_NE(RunTool({"--help"}).out.find("--version"), std::string::npos);
}

TEST_F(MavstorageUsage, MistakesExitTwoWithTheUsageAndChangeNothing) {
  // The numbers sit just outside their ranges: 4294967296 is 2^32 and 2147483648 is 2^31. A target
  // of migration set is a path, a colon and a number, so "D::3" is drive D: with 3, while "D:"
  // lacks the number, ":3" the path, and "D::x" has no number after its colon. "migration commit"
  // stands here because it is refused without --yes.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"help", "bogus"},
      {"reg"},
      {"reg", "bogus"},
      {"db"},
      {"locations", "extra"},
      {"locations", "--bogus"},
      {"locations", "--json=yes"},
      {"check", "--json", "--json"},
      {"drive", "remove", "E:", "--json", "--json"},
      {"reg", "delete", "HKLM\\Software\\X", "--json=yes"},
      {"stats"},
      {"stats", "D:", "--bogus"},
      {"select"},
      {"select", "--stream", "1"},
      {"select", "--stream", "1", "--track", "0", "--count", "0"},
      {"index", "extra"},
      {"index", "--json", "--json"},
      {"init"},
      {"init", "a", "b"},
      {"init", ""},
      {"setup", "extra"},
      {"setup", "--config"},
      {"setup", "--config", ""},
      {"drive"},
      {"drive", "add", "D:"},
      {"drive", "add", "DD", "/tmp"},
      {"drive", "add", "1:", "/tmp"},
      {"drive", "add", "D:", ""},
      {"drive", "list", "extra"},
      {"drive", "remove"},
      {"drive", "remove", "D:\\"},
      {"reg", "query"},
      {"reg", "query", "HKLM", "name", "more"},
      {"reg", "query", "HKLM", "--type", "REG_SZ"},
      {"reg", "set", "HKLM\\SOFTWARE\\X"},
      {"reg", "set", "HKLM\\SOFTWARE\\X", "name"},
      {"reg", "set", "HKLM\\SOFTWARE\\X", "name", "--data"},
      {"reg", "set", "HKLM\\SOFTWARE\\X", "name", "--type", "REG_DWORD", "--data", "x"},
      {"reg", "set", "NOPE\\SOFTWARE\\X", "name", "--data", "x"},
      {"reg", "delete"},
      {"reg", "delete", "HKCU"},
      {"reg", "export", "HKLM", "HKCU"},
      {"reg", "export", "--json", "x.json"},
      {"reg", "export", "HKCR\\CLSID", "--json", "x.json"},
      {"reg", "import"},
      {"reg", "import", "a.json", "b.json"},
      {"db", "add-file"},
      {"db", "add-file", "--location", "D:", "--stream", "1", "--track", "1"},
      {"db", "list", "extra"},
      {"migration"},
      {"migration", "bogus"},
      {"migration", "plan", "extra"},
      {"migration", "check", "--bogus"},
      {"migration", "reload", "--json=1"},
      {"migration", "commit", "extra"},
      {"migration", "commit"},
      {"migration", "restore"},
      {"migration", "restore", "--json"},
      {"migration", "set"},
      {"migration", "set", "Video"},
      {"migration", "set", "Video", "-1"},
      {"migration", "set", "Video", "4294967296"},
      {"migration", "set", "Video", "many"},
      {"migration", "set", "Video", "0", "D"},
      {"migration", "set", "Video", "0", ":3"},
      {"migration", "set", "Video", "0", "D:"},
      {"migration", "set", "Video", "0", "D::x"},
      {"migration", "set", "Video", "0", "D::3", "E:2147483648"},
      {"migration", "set", "Video", "0", "D::3", "--check=yes"},
  };
  for (const auto& words : cases) {
    // The whole command line goes into the trace, since the checks below are the same for every
    // case and would not tell which one failed.
    std::string line;
    for (const auto& word : words) line += " " + word;
    SCOPED_TRACE("mavstorage" + line);
    ToolResult run = RunTool(words);
    EXPECT_EQ(run.exitCode, 2);
    // The usage goes to standard error alone, so a script reading the output never takes it for an
    // answer.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("mavstorage"), std::string::npos);
    EXPECT_NE(run.err.find("usage: mavstorage"), std::string::npos) << run.err;
  }
  // One look after all the cases is enough: a registry made by any of them would still be there.
  EXPECT_FALSE(PathExists(RootPath() + "/registry"));
  // The folder that "init a b" would make if it took its first word; the program runs in the
  // test's own working folder, so the relative path is the same for both.
  EXPECT_FALSE(PathExists("a"));
}

TEST_F(MavstorageUsage, DoubleDashEndsTheOptions) {
  // The value's name is itself "--json". Options before the double dash still count, and with no
  // --type the data is stored as REG_SZ.
  ToolResult set = RunTool({"reg", "set", "--data", "dash", "HKCU\\Software\\X", "--", "--json"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  ToolResult query = RunTool({"reg", "query", "HKCU\\Software\\X", "--", "--json"});
  EXPECT_EQ(query.exitCode, 0) << query.err;
  // A row of text, not JSON, shows that the word after the double dash was taken as the value's
  // name in the query too.
  EXPECT_NE(query.out.find("--json  REG_SZ  dash"), std::string::npos) << query.out;
}

}  // namespace
}  // namespace mav::test
