#include "components/settings/SettingsFile.h"

#include <algorithm>

#include "platform/FileHandle.h"

namespace mav::settings {

using mav::platform::FileHandle;

LoadFailure ReadSettingsFile(const WCHAR* path, std::string& bytes) {
  bytes.clear();
  FileHandle file(
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return LoadFailure::FileError(GetLastError());

  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return LoadFailure::FileError(GetLastError());
  ULONGLONG expected = static_cast<ULONGLONG>(size.QuadPart);
  if (expected > kMaxDocumentBytes) return LoadFailure::TooLargeFile(expected);

  // The file may change while it is read: read to its end, but never past the limit.
  bytes.resize(static_cast<size_t>(expected) + 1);
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > kMaxDocumentBytes) return LoadFailure::TooLargeFile(bytes.size());
      bytes.resize(std::min<size_t>(bytes.size() * 2, kMaxDocumentBytes + 1));
    }
    DWORD read = 0;
    if (!ReadFile(file.get(), &bytes[filled], static_cast<DWORD>(bytes.size() - filled), &read, nullptr))
      return LoadFailure::FileError(GetLastError());
    if (read == 0) break;
    filled += read;
  }
  bytes.resize(filled);
  return {};
}

}  // namespace mav::settings
