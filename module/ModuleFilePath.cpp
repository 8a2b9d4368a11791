#include "module/ModuleFilePath.h"

#include <filesystem>
#include <system_error>

#include "platform/Module.h"
#include "platform/WideString.h"

namespace mav::module {

namespace {

constexpr size_t kMaxPath = 260;
constexpr DWORD kReadCapacity = 4096;

const char kInThisLibrary = 0;

}  // namespace

HRESULT GetModuleFilePath(std::u16string* path) {
  WCHAR buffer[kReadCapacity];
  DWORD length = GetModuleFileNameW(platform::ModuleFromAddress(&kInThisLibrary), buffer, kReadCapacity);
  if (length == 0) return platform::HResultFromLastError();
  if (length >= kReadCapacity) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  std::u16string name(buffer, length);
  // The loader keeps the name a library was opened by, which may be relative to the folder
  // the host was in; the registry needs a path that holds from anywhere.
  if (name.front() != u'/') {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(platform::Utf16ToUtf8(name), error);
    if (error) return HRESULT_FROM_WIN32(platform::Win32ErrorFromErrno(error.value()));
    name = platform::Utf8ToUtf16(absolute.lexically_normal().string());
  }
  if (name.size() >= kMaxPath) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  *path = std::move(name);
  return S_OK;
}

}  // namespace mav::module
