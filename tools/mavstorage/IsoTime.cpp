/*
 * Converts between 100-ns ticks since 1601 and ISO 8601 text, and measures spans of ticks in days.
 * Both directions go through a count of days since 1970, shifted by the days between the two
 * epochs, with the calendar arithmetic in a pair of inverse helpers. Parsing moves one position
 * through the text by way of small readers and gives no value for malformed or out-of-range input.
 * Formatting writes UTC and drops fractions of a second.
 */
#include "IsoTime.h"

#include <cstdio>
#include <limits>

namespace mavstorage {

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsPerDay = 86400;
// Days between 1601-01-01 and 1970-01-01.
constexpr int64_t kDaysBefore1970 = 134774;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar (H. Hinnant's method).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // January and February count to the year before, so that a leap day falls at the end of the
  // shifted year.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // Days before the month, with March as month 0: April gives (153 * 1 + 2) / 5 = 31, May (153 * 2
  // + 2) / 5 = 61.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era is 400 years, or 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 2000-03-01 the era is 5 and the rest 0, giving 730485 - 719468 = 11017.
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// The inverse of DaysFromCivil: 11017 gives era 5, day 0 of it, and so 2000-03-01.
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days before dividing by 365. The last day of an era, 146096, becomes 146096
  // - 100 + 4 - 1 = 145999, which is still year 399.
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shifted = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  month = shifted < 10 ? shifted + 3 : shifted - 9;
  year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

bool LeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// month must be 1 to 12, as it indexes the table; ParseIsoTime tests that first.
unsigned DaysInMonth(int64_t year, unsigned month) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// Reads exactly `digits` decimal digits at pos.
bool Digits(const std::string& text, size_t& pos, size_t digits, unsigned& value) {
  value = 0;
  for (size_t i = 0; i < digits; ++i, ++pos) {
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[pos] - '0');
  }
  return true;
}

// Leaves pos alone on a mismatch, so a caller can try another character at the same place, as the
// zone does with 'Z' and then a sign.
bool Expect(const std::string& text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string FormatIsoTime(uint64_t ticks) {
  const uint64_t seconds = ticks / kTicksPerSecond;
  // Made signed before the subtraction, so that times before 1970 give negative days; 0 ticks
  // gives -134774, which is 1601-01-01.
  const int64_t days = static_cast<int64_t>(seconds / kSecondsPerDay) - kDaysBefore1970;
  const auto ofDay = static_cast<unsigned>(seconds % kSecondsPerDay);
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(year), month, day,
                ofDay / 3600, ofDay / 60 % 60, ofDay % 60);
  return text;
}

std::optional<uint64_t> ParseIsoTime(const std::string& text) {
  size_t pos = 0;
  unsigned year = 0, month = 0, day = 0;
  if (!Digits(text, pos, 4, year) || !Expect(text, pos, '-') || !Digits(text, pos, 2, month) ||
      !Expect(text, pos, '-') || !Digits(text, pos, 2, day))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  unsigned hour = 0, minute = 0, second = 0;
  uint64_t fraction = 0;  // in ticks
  int64_t offsetSeconds = 0;
  // A date alone is midnight UTC.
  if (pos < text.size()) {
    if (!Expect(text, pos, 'T') || !Digits(text, pos, 2, hour) || !Expect(text, pos, ':') ||
        !Digits(text, pos, 2, minute))
      return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!Digits(text, pos, 2, second)) return std::nullopt;
    }
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
      ++pos;
      // Each digit is worth a tenth of the one before: ".25" adds 2 * 1,000,000 + 5 * 100,000 =
      // 2,500,000 ticks. Digits after the seventh are read but cut off, not rounded.
      uint64_t scale = kTicksPerSecond;
      size_t digits = 0;
      for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
        // Past 100 ns the digits cannot change the time.
        if (scale > 1) fraction += (scale /= 10) * static_cast<uint64_t>(text[pos] - '0');
      }
      if (digits == 0) return std::nullopt;
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (Expect(text, pos, 'Z')) {
      offsetSeconds = 0;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      const bool east = text[pos++] == '+';
      unsigned offsetHours = 0, offsetMinutes = 0;
      if (!Digits(text, pos, 2, offsetHours) || !Expect(text, pos, ':') || !Digits(text, pos, 2, offsetMinutes) ||
          offsetHours > 23 || offsetMinutes > 59)
        return std::nullopt;
      // Subtracted below, because a zone east of UTC is ahead of it: 12:30+02:00 is 10:30Z.
      offsetSeconds = (east ? 1 : -1) * static_cast<int64_t>(offsetHours * 3600 + offsetMinutes * 60);
    } else {
      return std::nullopt;  // a time without its zone would be read as one zone or another
    }
    if (pos != text.size()) return std::nullopt;
  }
  const int64_t days = DaysFromCivil(year, month, day) + kDaysBefore1970;
  const int64_t seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offsetSeconds;
  constexpr auto kLargest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Refuses times before 1601, also when only the offset takes them there, as in
  // 1601-01-01T00:00+01:00. The upper bound is tested by division so that the test itself cannot
  // overflow.
  if (seconds < 0 || static_cast<uint64_t>(seconds) > (kLargest - fraction) / kTicksPerSecond) return std::nullopt;
  return static_cast<uint64_t>(seconds) * kTicksPerSecond + fraction;
}

double DaysBetween(uint64_t earlier, uint64_t later) {
  // The ticks are unsigned, so a reversed pair would wrap to a huge span; it gives 0 instead.
  if (later <= earlier) return 0;
  return static_cast<double>(later - earlier) / (static_cast<double>(kTicksPerSecond) * kSecondsPerDay);
}

}  // namespace mavstorage
