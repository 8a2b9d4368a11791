// The host's application log: each diagnostic line of the system and its components still
// goes to the video log, and is shown on standard error too, so that a person running a
// command sees why it failed (a settings file's parser error, a database's complaint).
#pragma once

#include "appcontext/AppContext.h"

namespace mavstorage {

class HostAppLog final : public IMavAppLog {
 public:
  HRESULT Log(LONG line, const WCHAR* file, const WCHAR* text) override;
};

// Makes log the application log of the process for the life of the object.
class ScopedAppLog {
 public:
  explicit ScopedAppLog(IMavAppLog* log) : m_previous(pMavAppLog.exchange(log)) {}
  ~ScopedAppLog() { pMavAppLog.store(m_previous); }
  ScopedAppLog(const ScopedAppLog&) = delete;
  ScopedAppLog& operator=(const ScopedAppLog&) = delete;

 private:
  IMavAppLog* m_previous;
};

}  // namespace mavstorage
