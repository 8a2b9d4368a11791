// FILETIME ticks (100 ns since 1601) as ISO-8601 UTC text and back, for the options and output
// that people read and write: "2026-12-24T10:00:00Z".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mavstorage {

// To the second, always UTC: "2026-12-24T10:00:00Z" (a tick 0 is "1601-01-01T00:00:00Z").
std::string FormatIsoTime(uint64_t ticks);

// "2026-12-24T10:00:00Z", with optional fractions of a second (to 100 ns) and "Z" or an
// offset "+01:00"; a date alone ("2026-12-24") is its midnight UTC. None for anything else,
// a time without its zone or one before 1601.
std::optional<uint64_t> ParseIsoTime(const std::string& text);

// The span between two times in days, as a number of days with fractions.
double DaysBetween(uint64_t earlier, uint64_t later);

}  // namespace mavstorage
