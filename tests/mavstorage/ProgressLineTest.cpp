// The progress line of long commands: nothing at all unless enabled and the work outlasts
// the delay; shown in place, out of the way of whole lines written meanwhile, and cleared.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <thread>

#include "ProgressLine.h"

namespace mavstorage {
namespace {

using namespace std::chrono_literals;

// A stream whose text a test may wait for while another thread writes it.
class WatchedStream : public std::streambuf {
 public:
  WatchedStream() : m_stream(this) {}
  std::ostream& stream() { return m_stream; }

  std::string Text() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_text;
  }
  void WaitFor(const std::string& part) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [&] { return m_text.find(part) != std::string::npos; });
  }

 protected:
  int overflow(int c) override {
    if (c != traits_type::eof()) Append(std::string(1, static_cast<char>(c)));
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    Append(std::string(text, static_cast<size_t>(count)));
    return count;
  }

 private:
  void Append(const std::string& text) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_text += text;
    }
    m_changed.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::string m_text;
  std::ostream m_stream;
};

TEST(MavstorageProgressLine, ShowsNothingWhenDisabledOrWhenTheWorkIsQuick) {
  WatchedStream disabled;
  bool ran = false;
  ProgressLine(disabled.stream(), "checking...", false, {0ms, 10ms}).Run([&] {
    std::this_thread::sleep_for(100ms);
    ran = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(disabled.Text(), "");

  WatchedStream quick;
  ProgressLine(quick.stream(), "checking...", true, {60s, 1s}).Run([] {});
  EXPECT_EQ(quick.Text(), "");
}

TEST(MavstorageProgressLine, ShowsTheTimeInPlaceStepsAsideForWholeLinesAndClearsAtTheEnd) {
  WatchedStream out;
  ProgressLine line(out.stream(), "checking...", true, {0ms, 60s});
  line.Run([&] {
    out.WaitFor("checking... ");
    ProgressLine::WriteLine(out.stream(), "mavstorage: log: a line");
  });
  // Shown, wiped for the line, shown again below it, wiped at the end: the progress line is
  // never left on the terminal, and the whole line stays whole.
  const std::string shown = "checking... 0 s";
  const std::string wiped = "\r" + std::string(shown.size(), ' ') + "\r";
  EXPECT_EQ(out.Text(), "\r" + shown + wiped + "mavstorage: log: a line\n" + shown + wiped);

  // Lines written with no progress line shown are just lines.
  WatchedStream plain;
  ProgressLine::WriteLine(plain.stream(), "mavstorage: log: alone");
  EXPECT_EQ(plain.Text(), "mavstorage: log: alone\n");
}

TEST(MavstorageProgressLine, ShowsWhatTheWorkCountedBeforeTheTime) {
  WatchedStream out;
  std::atomic<int> files{0};
  ProgressLine line(out.stream(), "counting...", true, {0ms, 10ms});
  line.ShowCount([&] { return std::to_string(files.load()) + " files"; });
  line.Run([&] {
    out.WaitFor("\rcounting... 0 files, 0 s");
    files = 12;
    out.WaitFor("counting... 12 files, ");
  });
  const std::string text = out.Text();
  EXPECT_NE(text.find("\rcounting... 12 files, "), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\r') << "cleared";
}

TEST(MavstorageProgressLine, RefreshesTheTimeAndPassesOnWhatTheWorkThrew) {
  WatchedStream out;
  ProgressLine line(out.stream(), "waiting", true, {0ms, 10ms});
  EXPECT_THROW(line.Run([&] {
    out.WaitFor("\rwaiting 1 s");
    throw std::runtime_error("failed");
  }),
               std::runtime_error);
  const std::string text = out.Text();
  EXPECT_EQ(text.compare(0, 10, "\rwaiting 0"), 0) << text;
  EXPECT_EQ(text.substr(text.size() - 13), "\r" + std::string(11, ' ') + "\r") << "cleared, the failure too";
}

}  // namespace
}  // namespace mavstorage
