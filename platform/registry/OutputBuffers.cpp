/*
 * Each function hands one stored item to a caller's buffer and, where a size is given, writes the
 * size back on success and on ERROR_MORE_DATA alike, so the caller can enlarge the buffer and
 * retry.
 */
#include "OutputBuffers.h"

#include <cstring>

#include "platform/WideString.h"

namespace mav::platform::registry {

LSTATUS CopyNameOut(const std::string& stored, LPWSTR name, DWORD* length) {
  std::u16string text = Utf8ToUtf16(stored);
  DWORD needed = static_cast<DWORD>(text.size());
  // Equality is too small as well, because the terminator takes a unit: a name of 3 units needs a
  // *length of at least 4.
  if (*length <= needed) {
    *length = needed;
    return ERROR_MORE_DATA;
  }
  std::memcpy(name, text.data(), text.size() * sizeof(WCHAR));
  name[text.size()] = 0;
  *length = needed;
  return ERROR_SUCCESS;
}

LSTATUS CopyValueOut(const StoredValue& value, DWORD* type, BYTE* data, DWORD* size) {
  if (type) *type = value.type;
  if (!size) return ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(value.data.size());
  // Without data this is a size query and succeeds whatever *size held.
  if (data && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data && needed) std::memcpy(data, value.data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

}  // namespace mav::platform::registry
