#include "platform/DebugOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/SystemCalls.h"
#include "platform/WideString.h"
#include "platform/WinError.h"

namespace {

struct SinkState {
  // Re-entrant, so a sink may itself send debug output or change the sink.
  std::recursive_mutex lock;
  mav::platform::DebugOutputSink sink = nullptr;
  void* context = nullptr;
};

// Never destroyed: static destructors of other libraries may still print.
SinkState& State() {
  static SinkState* state = new SinkState;
  return *state;
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t count = mav::platform::Sys().write(fd, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    done += static_cast<size_t>(count);
  }
}

// The setting is read at each call, so a running process can be pointed elsewhere.
void SendToSetting(const WCHAR* text) {
  const char* target = std::getenv("MAV_DEBUG_OUTPUT");
  if (!target || !*target) return;
  std::string utf8 = mav::platform::Utf16ToUtf8(text);
  if (std::strcmp(target, "-") == 0) {
    WriteAll(STDERR_FILENO, utf8);
    return;
  }
  // Never blocks: a pipe without reader or a full one just loses the text.
  int fd = mav::platform::Sys().open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return;
  WriteAll(fd, utf8);
  mav::platform::Sys().close(fd);
}

}  // namespace

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  int savedErrno = errno;
  DWORD savedError = GetLastError();
  try {
    SinkState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (state.sink) state.sink(text, state.context);
    SendToSetting(text);
  } catch (...) {
    // The debugger output never fails its caller.
  }
  errno = savedErrno;
  SetLastError(savedError);
}

namespace mav::platform {

void SetDebugOutputSink(DebugOutputSink sink, void* context) {
  SinkState& state = State();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  state.sink = sink;
  state.context = context;
}

}  // namespace mav::platform
