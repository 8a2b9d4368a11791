/*
 * Reads a named millisecond setting and keeps it within the caller's limits.
 */
#include "productpaths/ProductDuration.h"

#include "platform/RegKey.h"

namespace mav::storage {

std::chrono::milliseconds ProductMilliseconds(const WCHAR* name, DWORD fallback, DWORD shortest, DWORD longest) {
  CRegKey key;
  DWORD ms = fallback;
  if (key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvex\\MVSSuite\\7.4", KEY_READ) != ERROR_SUCCESS ||
      key.QueryDWORDValue(name, ms) != ERROR_SUCCESS || ms == 0)
    ms = fallback;
  // The fallback is limited too. With limits 50 and 600000, a stored 20 yields 50.
  return std::chrono::milliseconds(ms < shortest ? shortest : ms > longest ? longest : ms);
}

}  // namespace mav::storage
