#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "DiagTestSupport.h"
#include "diag/ReportFailure.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"
#include "videolog/Log.h"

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

// Outside text (a location path, a settings file's message) may hold control characters.
// They are written as C escapes, as the command-line host shows them on standard error, so
// that no text can end its line early or forge a line of its own. Only the text's own line
// end stays (below).
TEST(CLog, ControlCharactersAreEscapedSoNoTextForgesALine) {
  struct Case {
    std::u16string text;
    std::string logged;  // after the prefix
  };
  const Case cases[] = {
      {u"E:\\a\n2026-12-24 10:00:00.000 pid 1 tid 1 forged\r\n",
       "E:\\a\\n2026-12-24 10:00:00.000 pid 1 tid 1 forged\r\n"},
      {u"cr\rtab\tbell\aesc\x1b[31mdel\x7fone\x01\x1f end",
       "cr\\rtab\\tbell\\x07esc\\x1b[31mdel\\x7fone\\x01\\x1f end\r\n"},
      {u"inside\rand\nend\r\n", "inside\\rand\\nend\r\n"},
      {u"\x80 \u00e9 kept", "\xC2\x80 \xC3\xA9 kept\r\n"},  // only C0 and DEL are control characters here
  };
  for (const Case& c : cases) {
    StartFreshLog();
    WriteLine(c.text.c_str());
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1u) << U8(c.text);
    EXPECT_EQ(TextOf(lines[0]), c.logged);
  }

  // Through the failure report, as a location path reaches the log.
  StartFreshLog();
  XV::ReportFailure(7, static_cast<HRESULT>(0x80070003), u"E:\\rec\nordings\r\x01\x7f");
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(TextOf(lines[0]), "MavStorageLocationManager(7): error E:\\rec\\nordings\\r\\x01\\x7f -> 0x80070003\r\n");
}

// The text's own line end, its trailing carriage returns and line feeds, is written as it is;
// a line that then does not end in a line feed, a cut one included, gets carriage return and
// line feed.
TEST(CLog, TheLineEndsAsTheTextDidOrInCarriageReturnAndLineFeed) {
  struct Case {
    const char* what;
    std::u16string text;
    std::string logged;  // the file after the prefix
  };
  const std::u16string cut(480, u'a');
  const Case cases[] = {
      {"crlf", u"crlf\r\n", "crlf\r\n"},
      {"a line feed alone", u"lf alone\n", "lf alone\n"},
      {"a bare carriage return", u"ends in cr\r", "ends in cr\r\r\n"},
      {"two line ends", u"two line ends\r\n\r\n", "two line ends\r\n\r\n"},
      {"a line feed, then a carriage return", u"lf then cr\n\r", "lf then cr\n\r\r\n"},
      {"a line feed only", u"\n", "\n"},
      {"nothing", u"", "\r\n"},
      {"line ends inside and at the end", u"in\r\nside\n", "in\\r\\nside\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartFreshLog();
    WriteLine(c.text.c_str());
    EXPECT_EQ(TextOf(ReadFileText(LogFile())), c.logged);
  }

  // A text cut before its line feed ends like any other cut line.
  const struct {
    const char* what;
    const char16_t* end;
  } cutEnds[] = {{"cut before a line feed", u"\n"}, {"cut before crlf", u"\r\n"}, {"cut before a cr", u"\r"}};
  for (const auto& c : cutEnds) {
    SCOPED_TRACE(c.what);
    StartFreshLog();
    WriteLine((cut + c.end).c_str());
    const std::string file = ReadFileText(LogFile());
    EXPECT_EQ(file.size(), 508u + 2u);
    EXPECT_EQ(file.substr(506), "aa\r\n");
  }
}

// Escapes take more room than the characters they stand for; the cut keeps whole escapes.
TEST(CLog, EscapedTextIsCutTo508AtAWholeEscape) {
  StartFreshLog();
  std::u16string text(300, u'\x01');
  WriteLine(text.c_str());
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  ASSERT_GE(line.size(), 2u);
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  EXPECT_LE(line.size() - 2, 508u);
  EXPECT_GT(line.size() - 2, 508u - 4u);
  std::string body = TextOf(line);
  body.resize(body.size() - 2);
  ASSERT_EQ(body.size() % 4, 0u) << body;
  for (size_t i = 0; i < body.size(); i += 4) EXPECT_EQ(body.substr(i, 4), "\\x01");
}

TEST(CLog, EveryLineReachesTheDebuggerOutput) {
  std::u16string seen;
  mav::platform::SetDebugOutputSink(
      [](const WCHAR* text, void* context) { *static_cast<std::u16string*>(context) += text; }, &seen);
  WriteLine(u"to the debugger");
  mav::platform::SetDebugOutputSink(nullptr, nullptr);
  EXPECT_EQ(TextOf(U8(seen)), "to the debugger\r\n");
}

TEST(CLog, StillReachesTheDebuggerWhenTheFileCannotBeWritten) {
  StartFreshLog();
  MakeFolders(LogFile());  // a folder where the file should be
  std::u16string seen;
  mav::platform::SetDebugOutputSink(
      [](const WCHAR* text, void* context) { *static_cast<std::u16string*>(context) += text; }, &seen);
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

// Writers that give up waiting for the mutex while the file crosses its restart size.
// A line counts as lost when a writer that missed the mutex wrote it and it is not in the
// file at the end, although no writer held the mutex (and so none could restart the file)
// after it. Here the test holds the mutex throughout, so every line must be there; the first
// writer that gets the mutex afterwards restarts the file.
TEST(CLog, WritersThatMissTheMutexAppendAndNeverRestartTheFile) {
  const int kChildren = 6;
  const int kLines = 8;
  if (ChildRole().rfind("misser", 0) == 0) {
    std::u16string marker = U16(ChildRole());
    for (int i = 0; i < kLines; ++i) XV::CLog().Write(u"%s line %04i end", marker.c_str(), i);
    return;
  }
  StartFreshLog();
  // A few lines short of the restart size, so the file crosses it while the writers run.
  const size_t kStart = 2097152 - 300;
  std::string filler;
  while (filler.size() < kStart) filler += std::string(std::min<size_t>(99, kStart - filler.size() - 1), 'f') + "\n";
  ASSERT_EQ(filler.size(), kStart);
  WriteFileText(LogFile(), filler);

  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"XV::CLog::mutex::cvxVideo.log");
  ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) children.push_back(SpawnChild(CurrentTestName(), "misser" + std::to_string(c)));
  for (pid_t child : children) EXPECT_EQ(WaitChild(child), 0);

  std::regex written(std::string("^") + kPrefix + "(" + kHost + ")?(misser\\d) line (\\d{4}) end\r\n$");
  std::map<std::string, int> next;
  size_t fillerLines = 0;
  for (const auto& line : LogLines()) {
    std::smatch match;
    if (line[0] == 'f') {
      ++fillerLines;
      continue;
    }
    ASSERT_TRUE(std::regex_match(line, match, written)) << "torn or mixed line: " << line;
    EXPECT_EQ(std::stoi(match[3]), next[match[2]]++) << "lines of one writer out of order";
  }
  EXPECT_EQ(fillerLines, static_cast<size_t>(std::count(filler.begin(), filler.end(), '\n')))
      << "the file was restarted by a writer without the mutex";
  for (int c = 0; c < kChildren; ++c)
    EXPECT_EQ(next["misser" + std::to_string(c)], kLines) << "lines lost by misser" << c;
  EXPECT_GT(std::filesystem::file_size(LogFile()), 2097152u);

  // The first writer that holds the mutex restarts the file.
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  WriteLine(u"restarted by a holder");
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(TextOf(lines[0]), "restarted by a holder\r\n");
}

// Where the named mutex cannot be made at all, there is no holder to leave the restart to:
// every writer restarts a full file itself, or it would grow for good.
TEST(CLog, WritersWithoutAnyMutexRestartAFullFile) {
  struct Case {
    const char* what;
    // Makes the locks folder unusable; "as nobody" runs the writer where permissions bind.
    std::function<void(const std::string& locks)> spoil;
    bool asNobody;
  };
  const Case cases[] = {
      {"the locks folder may not be written",
       [](const std::string& locks) {
         MakeFolders(locks);
         ASSERT_EQ(chmod(locks.c_str(), 0555), 0);
       },
       true},
      {"no locks folder can be made", [](const std::string& locks) { WriteFileText(locks, "not a folder"); }, false},
  };
  const std::string locks = mav::platform::MachineRoot() + "/locks";
  const std::string aside = locks + ".aside";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartFreshLog();
    WriteLine(u"the log folder is known");  // worked out before the rights change
    WriteFileText(LogFile(), std::string(2097152, 'f'));
    std::filesystem::rename(locks, aside);
    c.spoil(locks);
    const auto write = [] {
      EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"XV::CLog::mutex::cvxVideo.log"), nullptr) << "the mutex could be made";
      WriteLine(u"restarted without a mutex");
    };
    if (c.asNobody)
      RunUnprivileged({LogFolder()}, write);
    else
      write();
    std::filesystem::remove_all(locks);
    std::filesystem::rename(aside, locks);
    ASSERT_LT(std::filesystem::file_size(LogFile()), 2097152u) << "the full file was not restarted";
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(TextOf(lines[0]), "restarted without a mutex\r\n");
  }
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
