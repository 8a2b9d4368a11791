#include "productpaths/RegistryString.h"

#include "platform/RegKey.h"
#include "platform/WideString.h"

namespace mav::storage {

bool ReadRegistryString(HKEY root, LPCWSTR subKey, LPCWSTR name, WCHAR* buffer, DWORD capacity) {
  buffer[0] = 0;
  CRegKey key;
  if (key.Open(root, subKey, MAXIMUM_ALLOWED) != ERROR_SUCCESS) return false;
  DWORD chars = capacity;
  // An empty value (no bytes at all) has no terminator, so it does not count either.
  if (key.QueryStringValue(name, buffer, &chars) != ERROR_SUCCESS || chars == 0) {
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
