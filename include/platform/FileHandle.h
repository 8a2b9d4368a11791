// FileHandle: owns one handle that CreateFileW gave and closes it on every way out.
#pragma once

#include "platform/Files.h"

namespace mav::platform {

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) noexcept : m_handle(handle) {}
  ~FileHandle() {
    if (valid()) CloseHandle(m_handle);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  HANDLE get() const noexcept { return m_handle; }
  bool valid() const noexcept { return m_handle != INVALID_HANDLE_VALUE; }
  // Closes now, for a caller that must know whether the close (the last write) worked: false
  // with the last error when it failed.
  bool Close() {
    HANDLE handle = m_handle;
    m_handle = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != FALSE;
  }

 private:
  HANDLE m_handle;
};

}  // namespace mav::platform
