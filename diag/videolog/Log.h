// The video log: the text file "cvxVideo.log" that all processes of the suite on a machine
// share. One object per line in practice; the file is opened and closed for every line, so
// nothing holds it between lines. Writers take turns through a named mutex, waiting at most
// 200 ms. The file restarts when it reaches 2 MiB. Control characters inside the text are
// written as C escapes, so no text can end its line early; only its own line end is kept.
#pragma once

#include <cstdarg>

#include "platform/WinTypes.h"

namespace XV {

constexpr size_t kLogPathSize = 262;

class CLog {
 public:
  CLog();
  ~CLog();
  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;

  // Formats one line after the time, process and thread prefix and writes it. Silent on
  // every failure; the line still reaches the debugger output. The format must be a literal.
  void Write(const WCHAR* format, ...);
  void VWrite(const WCHAR* format, va_list arguments);

 private:
  struct MutexHolder {
    HANDLE handle;
    bool close;
  };

  // A writer that timed out waiting for the mutex appends to a full file; any other restarts it.
  void WriteToFile(const WCHAR* line, bool mayRestart);

  const DWORD m_sizeLimit = 0x200000;
  WCHAR m_path[kLogPathSize];
  MutexHolder* m_mutex = nullptr;
};

// Writes the log folder followed by "cvxVideo.log" into buffer (kLogPathSize units). The
// folder is worked out on the first call and kept for the life of the process.
void GetLogFilePath(WCHAR* buffer);

}  // namespace XV
