/*
 * Follows text given to OutputDebugStringW to its two destinations: a sink installed by the
 * process, and the file or standard error named by MAV_DEBUG_OUTPUT. Both are process-wide
 * settings, so the tests set them through scoped objects that undo them before the next test runs.
 * Collect is the usual sink and stores each text in a Received, which is then compared with what
 * was sent.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/WinError.h"
#include "support/TestSupport.h"

namespace {

using mav::platform::SetDebugOutputSink;
using mav::test::ReadFileText;
using mav::test::ScopedEnv;
using mav::test::TempFolder;

// The lock is needed because the sink may be called from several threads at once.
struct Received {
  std::mutex lock;
  std::vector<std::u16string> texts;
};

void Collect(const WCHAR* text, void* context) {
  auto* received = static_cast<Received*>(context);
  std::lock_guard<std::mutex> guard(received->lock);
  received->texts.emplace_back(text);
}

// Removes the sink on every way out of a test.
struct ScopedSink {
  ScopedSink(mav::platform::DebugOutputSink sink, void* context) { SetDebugOutputSink(sink, context); }
  ~ScopedSink() { SetDebugOutputSink(nullptr, nullptr); }
};

TEST(DebugOutputTest, TheSinkReceivesEveryTextUntilRemoved) {
  Received received;
  {
    ScopedSink sink(Collect, &received);
    OutputDebugStringW(u"first\n");
    OutputDebugStringW(u"caf\u00e9 \U0001F600");
    OutputDebugStringW(u"");
    // A null text is dropped, while the empty one before it is delivered, hence three expected
    // entries.
    OutputDebugStringW(nullptr);
  }
  OutputDebugStringW(u"after removal");
  const std::vector<std::u16string> expected = {u"first\n", u"caf\u00e9 \U0001F600", u""};
  EXPECT_EQ(received.texts, expected);
}

// Only "outer" triggers a nested call, so the recursion ends at "inner". Collect has released its
// lock by then; holding it across the nested call would block on the same mutex.
void Reenter(const WCHAR* text, void* context) {
  Collect(text, context);
  if (std::u16string(text) == u"outer") OutputDebugStringW(u"inner");
}

TEST(DebugOutputTest, ASinkMaySendDebugOutputItself) {
  Received received;
  ScopedSink sink(Reenter, &received);
  OutputDebugStringW(u"outer");
  const std::vector<std::u16string> expected = {u"outer", u"inner"};
  EXPECT_EQ(received.texts, expected);
}

TEST(DebugOutputTest, TheSettingNamesAFileAppendedToInUtf8) {
  TempFolder folder;
  mav::test::WriteFileText(folder / "debug.log", "earlier\n");
  {
    ScopedEnv output("MAV_DEBUG_OUTPUT", (folder / "debug.log").c_str());
    OutputDebugStringW(u"line one\n");
    OutputDebugStringW(u"caf\u00e9\n");
  }
  OutputDebugStringW(u"not written\n");
  {
    // Read at each call: a new destination takes effect at once, and is created.
    ScopedEnv output("MAV_DEBUG_OUTPUT", (folder / "other.log").c_str());
    OutputDebugStringW(u"elsewhere");
  }
  // The text from before the first call survives, which shows appending, and U+00E9 becomes the
  // two bytes C3 A9.
  EXPECT_EQ(ReadFileText(folder / "debug.log"), "earlier\nline one\ncaf\xc3\xa9\n");
  EXPECT_EQ(ReadFileText(folder / "other.log"), "elsewhere");
}

TEST(DebugOutputTest, ADashSendsToStandardError) {
  TempFolder folder;
  std::string captured = folder / "stderr.txt";
  // Text still buffered belongs to the real standard error and must leave before the descriptor is
  // redirected.
  fflush(stderr);
  int saved = dup(STDERR_FILENO);
  int target = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(target, 0);
  dup2(target, STDERR_FILENO);
  close(target);
  {
    ScopedEnv output("MAV_DEBUG_OUTPUT", "-");
    OutputDebugStringW(u"to standard error\n");
  }
  // Restored before the check, so that a failure message reaches the real standard error and not
  // the captured file.
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(ReadFileText(captured), "to standard error\n");
}

TEST(DebugOutputTest, AnUnusableDestinationChangesNothingForTheCaller) {
  TempFolder folder;
  Received received;
  ScopedSink sink(Collect, &received);
  // Neither can be opened for writing: one is a folder, the other lies in a folder that does not
  // exist.
  const std::string destinations[] = {folder.path(), folder / "missing/debug.log"};
  for (const auto& destination : destinations) {
    ScopedEnv output("MAV_DEBUG_OUTPUT", destination.c_str());
    // Both error values are set beforehand to something recognisable, since a failed open would
    // otherwise overwrite errno and a caller could mistake that for its own error.
    SetLastError(ERROR_MORE_DATA);
    errno = ERANGE;
    OutputDebugStringW(u"text");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(errno, ERANGE);
  }
  EXPECT_EQ(received.texts.size(), 2u) << "the sink still gets the texts";
}

TEST(DebugOutputTest, ConcurrentTextsArriveWhole) {
  TempFolder folder;
  Received received;
  ScopedSink sink(Collect, &received);
  ScopedEnv output("MAV_DEBUG_OUTPUT", (folder / "debug.log").c_str());
  constexpr int kThreads = 6;
  constexpr int kTexts = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kTexts; ++i) {
        // Each thread ends its lines with 100 copies of its own letter, for instance "c" for
        // thread 2, so a line mixed from two threads shows a tail that does not match its number.
        std::u16string text = mav::test::U16("thread " + std::to_string(t) + " text " + std::to_string(i) + " " +
                                             std::string(100, static_cast<char>('a' + t)) + "\n");
        OutputDebugStringW(text.c_str());
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(received.texts.size(), static_cast<size_t>(kThreads * kTexts));
  std::istringstream lines(ReadFileText(folder / "debug.log"));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    int t = -1;
    int i = -1;
    ASSERT_EQ(sscanf(line.c_str(), "thread %d text %d", &t, &i), 2) << line;
    EXPECT_EQ(line.substr(line.size() - 100), std::string(100, static_cast<char>('a' + t))) << line;
  }
  // 6 * 150 = 900 lines; fewer or more would mean texts lost, joined or split.
  EXPECT_EQ(count, kThreads * kTexts);
}

}  // namespace
