#include "videolog/Log.h"

#include <atomic>
#include <new>

#include "platform/DebugOutput.h"
#include "platform/FileTime.h"
#include "platform/Files.h"
#include "platform/Module.h"
#include "platform/NamedMutex.h"
#include "platform/WideFormat.h"
#include "platform/WideString.h"
#include "videolog/MavPrintRoot.h"
#include "videolog/PrintableText.h"

namespace XV {

namespace {

constexpr DWORD kMutexWaitMilliseconds = 200;
// The caller's text stops here, so that the line end still fits the 512-unit line.
constexpr size_t kLineTextLimit = 508;

// Set again whenever the file restarts, so the first line of each file names the host.
std::atomic<bool> g_versionPending{true};

// The host executable's name without folder and extension, a blank, and its version when it has one.
void AppendHostText(WCHAR* text, size_t capacity, size_t& used) {
  WCHAR path[kLogPathSize];
  DWORD length = GetModuleFileNameW(nullptr, path, kLogPathSize);
  if (length == 0 || length >= kLogPathSize) path[0] = 0;
  const WCHAR* name = path;
  for (const WCHAR* p = path; *p; ++p)
    if (*p == u'/' || *p == u'\\') name = p + 1;
  WCHAR* dot = nullptr;
  for (WCHAR* p = const_cast<WCHAR*>(name); *p; ++p)
    if (*p == u'.') dot = p;
  if (dot) *dot = 0;

  used += mav::platform::FormatWide(text + used, capacity - used, u"%s ", name);
  if (const MAV_VERSION_RESOURCE* version = mav::platform::GetVersionResource(nullptr)) {
    const VS_FIXEDFILEINFO& fixed = version->fixed;
    used += mav::platform::FormatWide(
        text + used, capacity - used, u"ver %d.%d.%d.%d ", static_cast<int>(fixed.dwProductVersionMS >> 16),
        static_cast<int>(fixed.dwProductVersionMS & 0xFFFF), static_cast<int>(fixed.dwProductVersionLS >> 16),
        static_cast<int>(fixed.dwProductVersionLS & 0xFFFF));
  }
}

}  // namespace

CLog::CLog() {
  GetLogFilePath(m_path);
  m_mutex = new (std::nothrow) MutexHolder;
  if (!m_mutex) return;  // the object then writes to the debugger only
  WCHAR name[kLogPathSize];
  mav::platform::FormatWide(name, kLogPathSize, u"XV::CLog::mutex::%s", u"cvxVideo.log");
  try {
    m_mutex->handle = CreateMutexW(nullptr, FALSE, name);
  } catch (...) {
    // The platform's calls may run short of memory by raising; a constructor that raised
    // here would leave m_mutex to nobody.
    m_mutex->handle = nullptr;
  }
  m_mutex->close = m_mutex->handle != nullptr;
}

CLog::~CLog() {
  if (m_mutex && m_mutex->close) CloseHandle(m_mutex->handle);
  delete m_mutex;
}

void CLog::Write(const WCHAR* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  VWrite(format, arguments);
  va_end(arguments);
}

void CLog::VWrite(const WCHAR* format, va_list arguments) {
  WCHAR line[kDiagnosticBufferSize];
  SYSTEMTIME now;
  GetLocalTime(&now);
  size_t used =
      mav::platform::FormatWide(line, kDiagnosticBufferSize, u"%4i-%02i-%02i %02i%c%02i%c%02i.%03i pid %x tid %x ",
                                now.wYear, now.wMonth, now.wDay, now.wHour, u':', now.wMinute, u':', now.wSecond,
                                now.wMilliseconds, GetCurrentProcessId(), GetCurrentThreadId());

  // The host text and the caller's text as formatted, escaped below: the executable's name,
  // a path or a message may hold control characters that would break the line.
  WCHAR text[kDiagnosticBufferSize];
  size_t length = 0;
  if (g_versionPending.exchange(false)) AppendHostText(text, kDiagnosticBufferSize, length);
  length += mav::platform::FormatWideV(text + length, kDiagnosticBufferSize - length, format, arguments);

  // The text's own line end, its trailing carriage returns and line feeds, is written as it
  // is after the escaped rest, as far as the cut leaves it.
  size_t inside = length;
  while (inside > 0 && (text[inside - 1] == u'\n' || text[inside - 1] == u'\r')) --inside;
  size_t consumed = 0;
  used += mav::diag::PrintableText(line + used, kLineTextLimit + 1 - used, text, inside, &consumed);
  if (consumed == inside)
    for (size_t i = inside; i < length && used < kLineTextLimit; ++i) line[used++] = text[i];
  // A line that does not end in a line feed, a cut one included, gets carriage return and line feed.
  if (used == 0 || line[used - 1] != u'\n') {
    line[used++] = u'\r';
    line[used++] = u'\n';
  }
  line[used] = 0;

  OutputDebugStringW(line);
  if (!m_mutex) return;
  // A writer that stopped waiting still appends its line, but leaves the restart to the
  // holder it waited for: several restarting at once would each delete the others' lines.
  // Where no mutex could be made there is no holder to leave it to, and the file would
  // grow for good.
  const DWORD wait = m_mutex->handle ? WaitForSingleObject(m_mutex->handle, kMutexWaitMilliseconds) : WAIT_FAILED;
  const bool held = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
  try {
    WriteToFile(line, wait != WAIT_TIMEOUT);
  } catch (...) {
    // A line that cannot be written is lost; the mutex must not stay held for it.
  }
  if (held) ReleaseMutex(m_mutex->handle);
}

void CLog::WriteToFile(const WCHAR* line, bool mayRestart) {
  // Appending, never following a link at the name and only to a regular file: the log may sit
  // in a folder that others can write to.
  const DWORD access = FILE_APPEND_DATA;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE file = CreateFileW(m_path, access, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;

  LARGE_INTEGER end;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(file, zero, &end, FILE_END)) {
    CloseHandle(file);
    return;
  }
  if (mayRestart && end.QuadPart >= static_cast<LONGLONG>(m_sizeLimit)) {
    CloseHandle(file);
    DeleteFileW(m_path);
    g_versionPending = true;
    // If the deletion failed this opens the old file again, and appending puts the line at its end.
    file = CreateFileW(m_path, access, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
  }

  char bytes[kDiagnosticBufferSize * 3];
  int length = WideCharToMultiByte(CP_ACP, 0, line, static_cast<int>(mav::platform::WideLength(line)), bytes,
                                   sizeof bytes, nullptr, nullptr);
  if (length > 0) {
    DWORD written = 0;
    WriteFile(file, bytes, static_cast<DWORD>(length), &written, nullptr);
  }
  CloseHandle(file);
}

}  // namespace XV
