/*
 * Validates caller text and numbers before they become UTF-8 and signed 64-bit values, and turns
 * stored ticks back into a FILETIME.
 */
#include "components/dbclient/InputValues.h"

#include <limits>

#include "platform/WideString.h"

namespace mav::dbclient {

bool LocationPathText(const WCHAR* path, std::string* text) {
  if (!path) return false;
  for (size_t i = 0; path[i]; ++i) {
    char16_t unit = path[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate at the very end meets the terminating zero, which is below 0xDC00, so the
      // text is refused without reading past it.
      if (path[i + 1] < 0xDC00 || path[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  *text = mav::platform::Utf16ToUtf8(path);
  return true;
}

bool StoredValue(ULONGLONG value, int64_t* stored) {
  if (value > static_cast<ULONGLONG>(std::numeric_limits<int64_t>::max())) return false;
  *stored = static_cast<int64_t>(value);
  return true;
}

bool StoredTicks(const FILETIME& time, int64_t* ticks) {
  // High part 1 and low part 0 give 4294967296; a high part of 0x80000000 reaches 2^63 and is
  // refused.
  return StoredValue((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime, ticks);
}

FILETIME FileTimeFromTicks(int64_t ticks) {
  auto value = static_cast<ULONGLONG>(ticks);
  return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
}

}  // namespace mav::dbclient
