#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "DiagTestSupport.h"
#include "diag/Log.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"
#include "platform/NamedMutex.h"
#include "support/TestSupport.h"

using namespace mav::test;

namespace {

const char kPrefix[] = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} pid [0-9a-f]+ tid [0-9a-f]+ )";
const char kHost[] = "diag_tests ver 1.2.3.4 ";

void WriteLine(const char16_t* text) { XV::CLog().Write(u"%s", text); }

// The line without its prefix and host text.
std::string TextOf(const std::string& line) {
  std::smatch match;
  std::regex prefix(std::string("^") + kPrefix + "(" + kHost + ")?");
  return std::regex_search(line, match, prefix) ? line.substr(match.length(0)) : line;
}

TEST(CLog, LineHasPrefixAndLineEnd) {
  StartFreshLog();
  XV::CLog().Write(u"value %i of %s", 3, u"D:");
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(std::string(kPrefix) + "(" + kHost + ")?value 3 of D:\r\n")))
      << lines[0];
  EXPECT_EQ(lines[0].find(std::to_string(getpid())), std::string::npos);  // the pid is hexadecimal
}

TEST(CLog, LineEndsAreNotDoubled) {
  StartFreshLog();
  WriteLine(u"crlf\r\n");
  WriteLine(u"lf\n");
  WriteLine(u"");
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(TextOf(lines[0]), "crlf\r\n");
  EXPECT_EQ(TextOf(lines[1]), "lf\n");
  EXPECT_EQ(TextOf(lines[2]), "\r\n");
}

TEST(CLog, LongTextIsCutTo508BeforeTheLineEnd) {
  StartFreshLog();
  std::u16string text(600, u'm');
  WriteLine(text.c_str());
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 508u + 2u);
  EXPECT_EQ(lines[0].substr(508), "\r\n");
  EXPECT_EQ(lines[0][507], 'm');
}

TEST(CLog, TextIsWrittenAsUtf8) {
  StartFreshLog();
  WriteLine(u"Vid\u00e9o \u4e2d");
  EXPECT_EQ(TextOf(LogLines().at(0)), "Vid\xC3\xA9o \xE4\xB8\xAD\r\n");
}

TEST(CLog, EveryLineReachesTheDebuggerOutput) {
  std::u16string seen;
  mav::platform::SetDebugOutputSink([](const WCHAR* text, void* context) { *static_cast<std::u16string*>(context) += text; },
                                    &seen);
  WriteLine(u"to the debugger");
  mav::platform::SetDebugOutputSink(nullptr, nullptr);
  EXPECT_EQ(TextOf(U8(seen)), "to the debugger\r\n");
}

TEST(CLog, StillReachesTheDebuggerWhenTheFileCannotBeWritten) {
  StartFreshLog();
  MakeFolders(LogFile());  // a folder where the file should be
  std::u16string seen;
  mav::platform::SetDebugOutputSink([](const WCHAR* text, void* context) { *static_cast<std::u16string*>(context) += text; },
                                    &seen);
  WriteLine(u"nowhere to go");
  mav::platform::SetDebugOutputSink(nullptr, nullptr);
  std::filesystem::remove(LogFile());
  EXPECT_EQ(TextOf(U8(seen)), "nowhere to go\r\n");
}

TEST(CLog, NeverFollowsALinkOrWritesToAnythingButARegularFile) {
  TempFolder elsewhere;
  std::string victim = elsewhere / "victim";
  WriteFileText(victim, "untouched");
  StartFreshLog();
  ASSERT_EQ(symlink(victim.c_str(), LogFile().c_str()), 0);
  WriteLine(u"through a link");
  EXPECT_EQ(ReadFileText(victim), "untouched");
  StartFreshLog();

  ASSERT_EQ(mkfifo(LogFile().c_str(), 0600), 0);
  WriteLine(u"into a pipe");  // must neither block nor write
  StartFreshLog();
}

// The first line of a process carries the host text; so does the first line after a restart,
// while the line that restarted the file does not.
TEST(CLog, HostTextOnFirstLineAndAfterRestart) {
  if (ChildRole() == "restart") {
    WriteLine(u"one");
    truncate(LogFile().c_str(), 2097152);
    WriteLine(u"two");
    WriteLine(u"three");
    return;
  }
  StartFreshLog();
  ASSERT_EQ(RunChild(CurrentTestName(), "restart"), 0);
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(std::string(kPrefix) + "two\r\n"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(std::string(kPrefix) + kHost + "three\r\n"))) << lines[1];
}

TEST(CLog, BelowTheLimitTheFileGrows) {
  StartFreshLog();
  WriteFileText(LogFile(), std::string(2097151, 'x'));
  WriteLine(u"appended");
  EXPECT_GT(std::filesystem::file_size(LogFile()), 2097151u);
}

TEST(CLog, ManyProcessesWriteWholeLinesOnly) {
  const int kChildren = 4;
  const int kLines = 250;
  if (ChildRole().rfind("writer", 0) == 0) {
    std::u16string marker = U16(ChildRole());
    for (int i = 0; i < kLines; ++i) XV::CLog().Write(u"%s line %04i end", marker.c_str(), i);
    return;
  }
  StartFreshLog();
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) children.push_back(SpawnChild(CurrentTestName(), "writer" + std::to_string(c)));
  for (pid_t child : children) ASSERT_EQ(WaitChild(child), 0);

  std::regex whole(std::string("^") + kPrefix + "(" + kHost + ")?(writer\\d) line (\\d{4}) end\r\n$");
  std::map<std::string, int> next;
  for (const auto& line : LogLines()) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, whole)) << "torn or mixed line: " << line;
    EXPECT_EQ(std::stoi(match[3]), next[match[2]]++) << "lines of one writer out of order";
  }
  for (int c = 0; c < kChildren; ++c) EXPECT_EQ(next["writer" + std::to_string(c)], kLines);
}

// A writer waits for a busy log at most 200 ms and then writes anyway.
TEST(CLog, HolderThatKeepsTheMutexDelaysAWriterOnlyByTheWait) {
  const std::string ready = std::string(std::getenv("MAV_ROOT")) + "/holder-ready";
  if (ChildRole() == "holder") {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"XV::CLog::mutex::cvxVideo.log");
    if (WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) _exit(3);
    WriteFileText(ready, "1");
    std::this_thread::sleep_for(std::chrono::seconds(20));
    _exit(0);
  }
  StartFreshLog();
  unlink(ready.c_str());
  pid_t holder = SpawnChild(CurrentTestName(), "holder");
  while (!PathExists(ready)) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  auto start = std::chrono::steady_clock::now();
  WriteLine(u"despite the holder");
  auto waited = std::chrono::steady_clock::now() - start;
  kill(holder, SIGKILL);
  WaitChild(holder);

  EXPECT_EQ(TextOf(LogLines().at(0)), "despite the holder\r\n");
  EXPECT_GE(waited, std::chrono::milliseconds(190));
  EXPECT_LT(waited, std::chrono::seconds(10));  // far below the holder's 20 s
}

TEST(CLog, HolderThatWasKilledBlocksNobody) {
  if (ChildRole() == "crash") {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"XV::CLog::mutex::cvxVideo.log");
    if (WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) _exit(3);
    raise(SIGKILL);
  }
  StartFreshLog();
  ASSERT_EQ(RunChild(CurrentTestName(), "crash"), 128 + SIGKILL);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"XV::CLog::mutex::cvxVideo.log");
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // free at once, no wait needed
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  WriteLine(u"after the crash");
  EXPECT_EQ(TextOf(LogLines().at(0)), "after the crash\r\n");
}

}  // namespace
