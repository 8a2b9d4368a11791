// The checks that turn what a caller passes into values the database stores; each says
// false for a value it refuses, which the method answers with E_INVALIDARG.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WinTypes.h"

namespace mav::dbclient {

// A location path: not null and well-formed UTF-16 (a lone surrogate would make two paths
// one). Any other text, the empty one included, is a path as the settings give it. Gives the
// UTF-8 text the database keeps.
bool LocationPathText(const WCHAR* path, std::string* text);

// A time or size stored as an SQLite integer: below 2^63.
bool StoredValue(ULONGLONG value, int64_t* stored);
bool StoredTicks(const FILETIME& time, int64_t* ticks);
FILETIME FileTimeFromTicks(int64_t ticks);

// A channel number, or -1 for any channel.
inline bool ValidChannel(LONG channel) { return channel >= -1; }

}  // namespace mav::dbclient
