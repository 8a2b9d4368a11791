#include "storage/RegistryString.h"

#include "platform/WideString.h"

namespace mav::storage {

namespace {

// Write access where the process has it, else reading only.
LSTATUS OpenWithMostAccess(HKEY root, LPCWSTR subKey, HKEY* key) {
  LSTATUS status = RegOpenKeyExW(root, subKey, 0, KEY_READ | KEY_WRITE, key);
  if (status == ERROR_ACCESS_DENIED) status = RegOpenKeyExW(root, subKey, 0, KEY_READ, key);
  return status;
}

}  // namespace

bool ReadRegistryString(HKEY root, LPCWSTR subKey, LPCWSTR name, WCHAR* buffer, DWORD capacity) {
  buffer[0] = 0;
  HKEY key = nullptr;
  if (OpenWithMostAccess(root, subKey, &key) != ERROR_SUCCESS) return false;
  DWORD type = REG_NONE;
  DWORD size = capacity * sizeof(WCHAR);
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);

  // Only a successful read says how much of the buffer holds the value.
  bool usable = status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(WCHAR) &&
                size % sizeof(WCHAR) == 0 && buffer[size / sizeof(WCHAR) - 1] == 0;
  if (!usable) {
    buffer[0] = 0;
    return false;
  }
  return true;
}

bool EndsWithSeparator(const WCHAR* text) {
  size_t length = mav::platform::WideLength(text);
  return length && (text[length - 1] == u'\\' || text[length - 1] == u'/');
}

}  // namespace mav::storage
