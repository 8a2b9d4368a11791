#include "videolog/MavPrintRoot.h"

#include "appcontext/AppContext.h"
#include "platform/WideFormat.h"
#include "platform/WideString.h"
#include "videolog/Log.h"

namespace XV {

void CMavPrintRoot::Print(const WCHAR* text) const try {
  if (IMavAppLog* appLog = pMavAppLog.load(std::memory_order_acquire)) {
    // The log gets copies that live for the call only, so it cannot keep our pointers.
    WCHAR file[kDiagnosticBufferSize];
    WCHAR copy[kDiagnosticBufferSize];
    if (m_file) mav::platform::WideCopy(file, kDiagnosticBufferSize, m_file);
    mav::platform::WideCopy(copy, kDiagnosticBufferSize, text);
    appLog->Log(m_line, m_file ? file : nullptr, copy);
    return;
  }
  CLog log;
  if (m_file)
    log.Write(u"%s(%i): %s", m_file, m_line, text);
  else
    log.Write(u"%s", text);
} catch (...) {
  // Printing reports a failure; raising here would replace that failure with another.
}

void CMavPrintRoot::Printf(const WCHAR* format, ...) const {
  va_list arguments;
  va_start(arguments, format);
  VPrintf(format, arguments);
  va_end(arguments);
}

void CMavPrintRoot::VPrintf(const WCHAR* format, va_list arguments) const {
  WCHAR text[kDiagnosticBufferSize];
  mav::platform::FormatWideV(text, kDiagnosticBufferSize, format, arguments);
  Print(text);
}

}  // namespace XV
