// A one-line indicator on standard error that a long call is still at work and for how long
// ("checking... 12 s", or with what it has counted "measuring... 120 files, 3.20 GB, 12 s"),
// refreshed in place and cleared when the call ends. Only a terminal shows it; scripts and
// logs never see it.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace mavstorage {

struct ProgressTiming {
  std::chrono::milliseconds delay{1000};    // calls quicker than this show nothing
  std::chrono::milliseconds refresh{1000};  // how often the shown time moves on
};

class ProgressLine {
 public:
  // When enabled is false, Run only waits: nothing is written.
  ProgressLine(std::ostream& out, std::string label, bool enabled, ProgressTiming timing = ProgressTiming());
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // What the work has done so far, asked at each refresh from this thread, shown between the
  // label and the time; the work keeps what it returns safe to read from here.
  void ShowCount(std::function<std::string()> count) { m_count = std::move(count); }

  // Runs work on a thread of its own while this one keeps the line, and returns when work has
  // ended, the line cleared. What work throws is thrown here.
  void Run(const std::function<void()>& work);

  // True when standard error is a terminal, the one place the line belongs.
  static bool StandardErrorIsTerminal();

  // Writes text as one whole line to out. A progress line shown there steps aside for it and
  // comes back below it, so that messages written meanwhile are never torn.
  static void WriteLine(std::ostream& out, const std::string& text);

 private:
  std::ostream& m_out;
  std::string m_label;
  bool m_enabled;
  ProgressTiming m_timing;
  std::function<std::string()> m_count;
};

}  // namespace mavstorage
