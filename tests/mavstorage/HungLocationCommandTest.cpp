// A storage location whose file system stopped answering (the tests' FUSE mirror, its process
// stopped): every command that asks about the locations returns within the volume bound and a
// little, and names the location that did not answer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ParsedJson.h"
#include "SiteTest.h"
#include "support/FuseMirror.h"
#include "support/TestSupport.h"
#include "support/TmpfsVolume.h"

namespace mav::test {
namespace {

using Clock = std::chrono::steady_clock;

class HungLocationCommand : public SiteTest {};

TEST_F(HungLocationCommand, EveryCommandReturnsAndNamesTheLocationThatDidNotAnswer) {
  if (ChildRole() != "mounted") {
    if (const std::string why = FuseMirrorUnavailable(); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
    return;
  }
  ASSERT_EQ(EnterPrivateMountNamespace(), "");
  const std::string hung = Site() + "/storage/content1";
  MakeFolders(Site() + "/share-source");
  FuseMirror mirror(Site() + "/share-source", hung);
  ASSERT_EQ(mirror.Error(), "");
  ToolResult set = RunTool(
      {"reg", "set", "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4", "VolumeTimeout", "--type", "REG_DWORD", "--data", "300"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  mirror.Pause();

  struct Case {
    std::vector<std::string> words;
    int exitCode;
    const char* says;  // besides the path, on either stream
  } cases[] = {
      {{"select", "--stream", "0", "--track", "0", "--count", "20", "--json"}, 0, "0x800705b4"},
      {{"locations"}, 1, "did not answer"},
      {{"locations", "--json"}, 1, "did not answer"},
      {{"check"}, 1, "did not answer: "},
      {{"check", "--json"}, 1, "timedOutPaths"},
      {{"stats", hung}, 1, "did not answer"},
      {{"index"}, 0, "0x800705b4"},
      {{"metrics"}, 0, "0x800705b4"},
      {{"migration", "plan"}, 0, "0x800705b4"},
      {{"migration", "check"}, 0, "0x800705b4"},
  };
  for (const Case& c : cases) {
    std::string command;
    for (const std::string& word : c.words) command += word + " ";
    SCOPED_TRACE(command);
    const auto start = Clock::now();
    ToolResult run = RunTool(c.words);
    const auto took = Clock::now() - start;
    // One bound per process for the first question to the hung volume, then none; the rest is
    // the program's own start, slow under the sanitizers.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    const std::string both = run.out + run.err;
    EXPECT_NE(both.find(hung), std::string::npos) << both;
    EXPECT_NE(both.find(c.says), std::string::npos) << both;
    if (c.words[0] == "select") {
      uint64_t taken = 0;
      const Json answer = ParseJson(run.out);
      for (const Json& choice : answer["choices"]) {
        taken += choice["taken"].get<uint64_t>();
        if (choice["path"] == hung) {
          EXPECT_EQ(choice["taken"], 0) << "no file goes to the location that did not answer";
        }
      }
      EXPECT_EQ(taken, 20u);
    }
  }
  mirror.Resume();
}

}  // namespace
}  // namespace mav::test
