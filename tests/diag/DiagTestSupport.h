// What the diagnostics tests share: a recording application log, and the video log file of
// the test machine (the test environment points "LogFilePath" at $MAV_ROOT/logs).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "appcontext/AppContext.h"

namespace mav::test {

class RecordingAppLog : public IMavAppLog {
 public:
  struct Entry {
    LONG line;
    bool hasFile;
    std::u16string file;
    std::u16string text;
  };

  HRESULT Log(LONG line, const WCHAR* file, const WCHAR* text) override;
  std::vector<Entry> Entries() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;
};

// Sets pMavAppLog for a scope.
class ScopedAppLog {
 public:
  explicit ScopedAppLog(IMavAppLog* log) { pMavAppLog = log; }
  ~ScopedAppLog() { pMavAppLog = nullptr; }
  ScopedAppLog(const ScopedAppLog&) = delete;
  ScopedAppLog& operator=(const ScopedAppLog&) = delete;
};

std::string LogFolder();
std::string LogFile();
std::vector<std::string> LogLines();  // the file's lines, each with its line end
void StartFreshLog();  // the log folder exists, the file does not

}  // namespace mav::test
