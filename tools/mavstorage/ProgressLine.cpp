#include "ProgressLine.h"

#include <unistd.h>

#include <future>
#include <mutex>
#include <utility>

namespace mavstorage {

namespace {

// The line shown now, on which stream; one for the whole process, since there is one
// standard error.
struct ShownLine {
  std::mutex lock;
  std::ostream* out = nullptr;
  std::string text;
};

ShownLine& Shown() {
  // Created on first use; the language makes that initialisation happen once even when two threads
  // arrive together.
  static ShownLine shown;
  return shown;
}

// Caller holds the lock.
void Erase(ShownLine& shown) {
  // Wipes the screen only and keeps text, because WriteLine needs it to draw the line again.
  if (!shown.out || shown.text.empty()) return;
  *shown.out << '\r' << std::string(shown.text.size(), ' ') << '\r' << std::flush;
}

void Show(std::ostream& out, const std::string& text) {
  ShownLine& shown = Shown();
  std::lock_guard<std::mutex> guard(shown.lock);
  // Written over the old line in one go, padded where the new one is shorter.
  const size_t padding = shown.out == &out && shown.text.size() > text.size() ? shown.text.size() - text.size() : 0;
  // A 15-character line replaced by one of 12 gets 3 spaces, which cover the old tail.
  out << '\r' << text << std::string(padding, ' ') << std::flush;
  shown.out = &out;
  shown.text = text;
}

void Clear() {
  ShownLine& shown = Shown();
  std::lock_guard<std::mutex> guard(shown.lock);
  Erase(shown);
  shown.out = nullptr;
  shown.text.clear();
}

}  // namespace

ProgressLine::ProgressLine(std::ostream& out, std::string label, bool enabled, ProgressTiming timing)
    : m_out(out), m_label(std::move(label)), m_enabled(enabled), m_timing(timing) {}

void ProgressLine::Run(const std::function<void()>& work) {
  using Clock = std::chrono::steady_clock;
  std::future<void> done = std::async(std::launch::async, work);
  if (m_enabled) {
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start + m_timing.delay;
    bool shown = false;
    while (done.wait_until(next) == std::future_status::timeout) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
      const std::string count = m_count ? m_count() + ", " : "";
      Show(m_out, m_label + " " + count + std::to_string(seconds) + " s");
      shown = true;
      next += m_timing.refresh;
    }
    if (shown) Clear();
  }
  done.get();
}

bool ProgressLine::StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void ProgressLine::WriteLine(std::ostream& out, const std::string& text) {
  ShownLine& shown = Shown();
  std::lock_guard<std::mutex> guard(shown.lock);
  // A line shown on another stream is left alone.
  const bool aside = shown.out == &out;
  if (aside) Erase(shown);
  out << text << '\n';
  if (aside && !shown.text.empty()) out << shown.text;
  out << std::flush;
}

}  // namespace mavstorage
