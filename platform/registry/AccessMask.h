// What an access mask allows: generic rights and MAXIMUM_ALLOWED made specific, and which
// rights write.
#pragma once

#include "platform/Registry.h"

namespace mav::platform::registry {

// Rights that change a key or need a writable hive to be granted.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// The rights a handle gets for requested: generic rights become key rights, the view flags
// (KEY_WOW64_*) are dropped, and MAXIMUM_ALLOWED is KEY_ALL_ACCESS on a hive that may be
// written, else KEY_READ.
REGSAM EffectiveAccess(REGSAM requested, bool hiveWritable);

inline bool Allows(REGSAM granted, REGSAM needed) { return (granted & needed) == needed; }

}  // namespace mav::platform::registry
