// Time values: 100-nanosecond ticks since 1601-01-01 00:00 UTC, laid out as a FILETIME.
#pragma once

#include "platform/FileTime.h"

namespace XV {

class CMavTime {
 public:
  // The zero time, which means no time.
  CMavTime() = default;
  // With now set, the current time.
  explicit CMavTime(bool now) {
    if (now) CoFileTimeNow(&m_time);
  }
  explicit CMavTime(const FILETIME& time) : m_time(time) {}

  ULONGLONG Ticks() const { return (static_cast<ULONGLONG>(m_time.dwHighDateTime) << 32) | m_time.dwLowDateTime; }
  const FILETIME& FileTime() const { return m_time; }
  bool IsZero() const { return Ticks() == 0; }

  // Later minus earlier, in ticks, unsigned.
  ULONGLONG operator-(const CMavTime& earlier) const { return Ticks() - earlier.Ticks(); }

 private:
  FILETIME m_time{0, 0};
};
static_assert(sizeof(CMavTime) == 8, "a time value passes as one 64-bit value");

}  // namespace XV
