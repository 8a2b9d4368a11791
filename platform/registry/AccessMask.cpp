/*
 * Resolves a requested access mask in two steps: the shorthand bits are stripped, then the key
 * rights they stand for are added to the specific rights left.
 */
#include "AccessMask.h"

namespace mav::platform::registry {

namespace {
constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
}  // namespace

REGSAM EffectiveAccess(REGSAM requested, bool hiveWritable) {
  REGSAM granted = requested & ~static_cast<REGSAM>(KEY_WOW64_64KEY | KEY_WOW64_32KEY | kGenericRead | kGenericWrite |
                                                    kGenericExecute | kGenericAll | MAXIMUM_ALLOWED);
  if (requested & kGenericRead) granted |= KEY_READ;
  if (requested & kGenericWrite) granted |= KEY_WRITE;
  if (requested & kGenericExecute) granted |= KEY_EXECUTE;
  if (requested & kGenericAll) granted |= KEY_ALL_ACCESS;
  // Only this bit depends on hiveWritable; write rights requested in another way stay in the
  // result for a read-only hive.
  if (requested & MAXIMUM_ALLOWED) granted |= hiveWritable ? KEY_ALL_ACCESS : KEY_READ;
  return granted;
}

}  // namespace mav::platform::registry
