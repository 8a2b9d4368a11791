#include "platform/Module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ModuleSymbol.h"
#include "platform/SystemCalls.h"
#include "platform/WideString.h"

// An HMODULE here is the base address of a loaded object (dladdr's dli_fbase), as it is on
// Windows; null is the executable. Handles from dlopen are not module handles.

namespace {

using mav::platform::system::ExecutableMap;
using mav::platform::system::MapOf;

bool ExecutablePath(std::string& path) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t length = mav::platform::Sys().readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      mav::platform::SetLastErrorFromErrno();
      return false;
    }
    if (static_cast<size_t>(length) < buffer.size()) {
      path.assign(buffer.data(), static_cast<size_t>(length));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool ModulePath(HMODULE module, std::string& path) {
  link_map* map = MapOf(module);
  if (!map) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return false;
  }
  // The loader knows the executable only by the name it was started with.
  if (map == ExecutableMap()) return ExecutablePath(path);
  if (!map->l_name || !*map->l_name) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return false;
  }
  path = map->l_name;
  return true;
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD capacity) {
  if (!buffer && capacity) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path;
  if (!ModulePath(module, path)) return 0;
  std::u16string wide = mav::platform::Utf8ToUtf16(path);
  // Handled apart from the copy because buffer may be null when capacity is 0.
  if (capacity == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (!mav::platform::WideCopy(buffer, capacity, wide.c_str())) {
    // A path that does not fit returns the capacity; success returns the length without the
    // terminating null.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return capacity;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(wide.size());
}

namespace mav::platform {

HMODULE ModuleFromAddress(const void* address) {
  Dl_info info;
  if (!address || !Sys().dladdr(address, &info)) return nullptr;
  return info.dli_fbase;
}

const MAV_VERSION_RESOURCE* GetVersionResource(HMODULE module) {
  if (const MAV_VERSION_RESOURCE* announced = AnnouncedVersionResource(module)) return announced;
  const void* symbol = system::FindOwnSymbol(module, MAV_VERSION_RESOURCE_SYMBOL);
  if (!symbol) return nullptr;
  const auto* resource = static_cast<const MAV_VERSION_RESOURCE*>(symbol);
  // The signature check keeps a symbol that merely has the right name from being taken for a
  // version resource.
  return resource->fixed.dwSignature == VS_FFI_SIGNATURE ? resource : nullptr;
}

}  // namespace mav::platform
