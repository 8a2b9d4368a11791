/*
 * Turns one registry value into a percentage whose range callers need not check.
 */
#include "productpaths/EventAllocation.h"

#include "platform/RegKey.h"

namespace mav::storage {

ULONG EventAllocationPercent() {
  CRegKey key;
  DWORD percent = 10;
  if (key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvex\\MVSSuite\\7.4", KEY_READ | KEY_WRITE) != ERROR_SUCCESS ||
      key.QueryDWORDValue(u"EventAllocation", percent) != ERROR_SUCCESS)
    percent = 10;
  // A stored 0 yields 5, and a stored 200 yields 95.
  return percent <= 5 ? 5 : percent >= 95 ? 95 : percent;
}

}  // namespace mav::storage
