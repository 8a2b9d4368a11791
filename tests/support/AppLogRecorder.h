// An application log that keeps what it is given, for tests that check diagnostic lines, and
// a scope that installs it as the host's log.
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

}  // namespace mav::test
