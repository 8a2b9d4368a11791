// A source position (file and line) with which a finished text goes to the host's
// application log, or to the video log when the host has none.
#pragma once

#include <cstdarg>

#include "platform/WinTypes.h"

namespace XV {

class CMavPrintRoot {
 public:
  CMavPrintRoot() = default;
  CMavPrintRoot(const WCHAR* file, LONG line) : m_file(file), m_line(line) {}

  // Sends one finished text; never raises, never fails.
  void Print(const WCHAR* text) const;
  // Formats into 512 units (cut to 511), then prints. The format must be a literal.
  void Printf(const WCHAR* format, ...) const;
  void VPrintf(const WCHAR* format, va_list arguments) const;

  const WCHAR* PrintFile() const { return m_file; }
  LONG PrintLine() const { return m_line; }

 protected:
  const WCHAR* m_file = nullptr;
  LONG m_line = 0;
};

// Diagnostic texts hold 512 units, the NUL included.
constexpr size_t kDiagnosticBufferSize = 512;

}  // namespace XV
