/*
 * Appends each logged line to a vector under a mutex and hands out copies, so a test can read
 * while other threads log.
 */
#include "support/AppLogRecorder.h"

namespace mav::test {

HRESULT RecordingAppLog::Log(LONG line, const WCHAR* file, const WCHAR* text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_entries.push_back({line, file != nullptr, file ? file : u"", text ? text : u""});
  return S_OK;
}

std::vector<RecordingAppLog::Entry> RecordingAppLog::Entries() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries;
}

}  // namespace mav::test
