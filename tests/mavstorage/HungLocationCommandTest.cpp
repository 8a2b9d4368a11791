// A storage location whose file system stopped answering (the tests' FUSE mirror, its process
// stopped, before a command or at a random moment during one): every command that asks about
// the locations returns within the volume bound and a little, and names the location that did
// not answer.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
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

namespace mav::test {
namespace {

// Reads the program's output to its end, for at most patience: true when the end came.
bool ReadToEnd(int output, std::chrono::milliseconds patience, std::string* text) {
  const auto until = Clock::now() + patience;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{output, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(output, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got > 0) text->append(buffer, static_cast<size_t>(got));
  }
}

// The file system stops at a random moment while the recorder's choices run, as a share whose
// server hangs does: the command goes on with the other locations and gives its whole answer.
// (A process whose helper waits on a request the server had already read can only finish
// exiting once the server answers: Linux holds such a wait uninterruptibly. The answer is out
// and its streams closed before that.)
TEST_F(HungLocationCommand, ChoicesGoOnWhenTheFileSystemStopsAtARandomMoment) {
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
  constexpr auto kBound = std::chrono::milliseconds(300);
  ASSERT_EQ(RunTool({"reg", "set", "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4", "VolumeTimeout", "--type", "REG_DWORD",
                     "--data", std::to_string(kBound.count())})
                .exitCode,
            0);
  const std::vector<std::string> choices = {"select", "--stream", "0", "--track", "0", "--count", "20000", "--json"};
  const auto unpausedStart = Clock::now();
  ASSERT_EQ(RunTool(choices).exitCode, 0);
  const auto unpaused = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - unpausedStart);

  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 5; ++round) {
    const auto delay = std::chrono::milliseconds(
        std::uniform_int_distribution<long long>(0, std::max<long long>(1, unpaused.count() * 3 / 4))(random));
    SCOPED_TRACE("stopped " + std::to_string(delay.count()) + " ms in");
    int output = -1;
    const pid_t run = StartToolReading(choices, &output);
    std::this_thread::sleep_for(delay);
    mirror.Pause();
    // Once for the question that hangs, then the rest of the choices without it.
    std::string answer;
    const bool answered = ReadToEnd(output, kBound + unpaused + std::chrono::seconds(2), &answer);
    close(output);
    mirror.Resume();
    EXPECT_TRUE(answered) << "no whole answer within the bound and the run's own time";
    EXPECT_EQ(WaitChild(run), 0);
    if (!answered) continue;
    uint64_t taken = 0;
    const Json parsed = ParseJson(answer);
    for (const Json& choice : parsed.at("choices")) taken += choice.at("taken").get<uint64_t>();
    EXPECT_EQ(taken, 20000u);
  }
}

}  // namespace
}  // namespace mav::test
