// FILETIME as the single number of 100-ns ticks since 1601 that the output shows and the
// options take.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

namespace mavstorage {

inline uint64_t Ticks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

inline FILETIME FromTicks(uint64_t ticks) {
  return {static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace mavstorage
