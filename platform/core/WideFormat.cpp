#include "platform/WideFormat.h"

#include <cmath>
#include <cstdio>

namespace mav::platform {

namespace {

// Writes into the caller's buffer and silently drops what does not fit, keeping room for the NUL.
class Output {
 public:
  Output(WCHAR* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {}

  void Put(WCHAR c) {
    if (m_used + 1 < m_capacity) m_buffer[m_used++] = c;
  }
  // Stops at the end of the buffer, so that a field of any width costs no more than the buffer.
  void Pad(size_t count, WCHAR c) {
    for (size_t i = 0; i < count && m_used + 1 < m_capacity; ++i) m_buffer[m_used++] = c;
  }
  size_t Finish() {
    if (m_capacity) m_buffer[m_used] = 0;
    return m_used;
  }

 private:
  WCHAR* m_buffer;
  size_t m_capacity;
  size_t m_used = 0;
};

// Where a width or precision read from the format stops growing: far beyond any buffer, and
// small enough that the sums of a field cannot overflow.
constexpr size_t kCountCeiling = static_cast<size_t>(1) << 48;

struct Spec {
  bool left = false;
  bool zero = false;
  size_t width = 0;
  bool hasPrecision = false;
  size_t precision = 0;
};

// A decimal number of the format at p, read up to the first non-digit, however many digits it has.
size_t ReadCount(const WCHAR*& p) {
  size_t count = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    count = count * 10 + static_cast<size_t>(*p - u'0');
    if (count > kCountCeiling) count = kCountCeiling;
  }
  return count;
}

// The flags, width and precision after a '%', p left on what follows them.
void ReadSpec(const WCHAR*& p, Spec& spec) {
  for (;; ++p) {
    if (*p == u'-')
      spec.left = true;
    else if (*p == u'0')
      spec.zero = true;
    else
      break;
  }
  spec.width = ReadCount(p);
  if (*p == u'.') {
    spec.hasPrecision = true;
    spec.precision = ReadCount(++p);
  }
}

// Zeros a number has beyond the digits formatted for it: after its sign (an integer's
// precision) and at its end (a fraction more precise than a double's exact digits).
struct Zeros {
  size_t leading = 0;
  size_t trailing = 0;
};

// Emits length units of text with the spec's width; zero padding goes after a sign.
template <class Unit>
void Field(Output& out, const Spec& spec, const Unit* text, size_t length, bool numeric, Zeros zeros = {}) {
  const size_t total = length + zeros.leading + zeros.trailing;
  const size_t pad = spec.width > total ? spec.width - total : 0;
  const bool zeroPad = numeric && spec.zero && !spec.left;
  const size_t sign = numeric && length && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (!spec.left && !zeroPad) out.Pad(pad, u' ');
  if (sign) out.Put(static_cast<WCHAR>(text[0]));
  if (zeroPad) out.Pad(pad, u'0');
  out.Pad(zeros.leading, u'0');
  for (size_t i = sign; i < length; ++i) out.Put(static_cast<WCHAR>(text[i]));
  out.Pad(zeros.trailing, u'0');
  if (spec.left) out.Pad(pad, u' ');
}

void WideText(Output& out, const Spec& spec, const WCHAR* text) {
  static const WCHAR kNull[] = u"(null)";
  if (!text) text = kNull;
  size_t length = 0;
  while (text[length] && (!spec.hasPrecision || length < spec.precision)) ++length;
  Field(out, spec, text, length, false);
}

void NarrowText(Output& out, const Spec& spec, const char* text) {
  if (!text) text = "(null)";
  size_t length = 0;
  while (text[length] && (!spec.hasPrecision || length < spec.precision)) ++length;
  Field(out, spec, text, length, false);
}

// Numbers go through snprintf on a narrow buffer (digits are ASCII either way), with a
// precision it can always take: the zeros beyond it are added here.
// The largest double has 309 digits before the point and no more than 1074 after it.
constexpr int kExactFractionDigits = 1074;
using Digits = char[1 + 309 + 1 + kExactFractionDigits + 1];

void Number(Output& out, const Spec& spec, Zeros zeros, const char* format, ...) __attribute__((format(printf, 4, 5)));
void Number(Output& out, const Spec& spec, Zeros zeros, const char* format, ...) {
  Digits digits;
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(digits, sizeof digits, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  size_t used = static_cast<size_t>(length) < sizeof digits ? static_cast<size_t>(length) : sizeof digits - 1;
  Field(out, spec, digits, used, true, zeros);
}

// An integer's digits are formatted with precision 0 or 1 (0 prints no digit for the value
// 0); the precision's other zeros go before them.
template <class Value>
Zeros IntegerZeros(const Spec& spec, Value value) {
  if (!spec.hasPrecision || spec.precision <= 1) return {};
  size_t digits = 0;
  for (auto rest = value; rest != 0; rest /= 10) ++digits;
  if (digits == 0) digits = 1;
  return {spec.precision > digits ? spec.precision - digits : 0, 0};
}

size_t HexDigits(unsigned long long value) {
  size_t digits = 1;
  while (value >>= 4) ++digits;
  return digits;
}

}  // namespace

size_t FormatWide(WCHAR* buffer, size_t capacity, const WCHAR* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  size_t written = FormatWideV(buffer, capacity, format, arguments);
  va_end(arguments);
  return written;
}

size_t FormatWideV(WCHAR* buffer, size_t capacity, const WCHAR* format, va_list arguments) {
  Output out(buffer, capacity);
  va_list args;
  va_copy(args, arguments);
  for (const WCHAR* p = format; p && *p; ++p) {
    if (*p != u'%') {
      out.Put(*p);
      continue;
    }
    const WCHAR* start = p++;
    Spec spec;
    ReadSpec(p, spec);
    enum { kDefault, kShort, kLong, kLongLong } size = kDefault;
    if (*p == u'h') {
      size = kShort;
      ++p;
    } else if (*p == u'l') {
      ++p;
      size = kLong;
      if (*p == u'l') {
        size = kLongLong;
        ++p;
      }
    }
    const int minimumDigits = spec.hasPrecision && spec.precision == 0 ? 0 : 1;
    switch (*p) {
      case u'%':
        out.Put(u'%');
        break;
      case u's':
        if (size == kShort)
          NarrowText(out, spec, va_arg(args, const char*));
        else
          WideText(out, spec, va_arg(args, const WCHAR*));
        break;
      case u'c': {
        WCHAR c = static_cast<WCHAR>(va_arg(args, int));
        Field(out, spec, &c, 1, false);
        break;
      }
      case u'd':
      case u'i': {
        long long value = size == kLongLong ? va_arg(args, long long) : va_arg(args, int);
        Number(out, spec, IntegerZeros(spec, value), "%.*lld", minimumDigits, value);
        break;
      }
      case u'u':
      case u'x':
      case u'X': {
        unsigned long long value = size == kLongLong ? va_arg(args, unsigned long long) : va_arg(args, unsigned int);
        if (*p == u'u') {
          Number(out, spec, IntegerZeros(spec, value), "%.*llu", minimumDigits, value);
          break;
        }
        Zeros zeros;
        if (spec.hasPrecision && spec.precision > HexDigits(value)) zeros.leading = spec.precision - HexDigits(value);
        Number(out, spec, zeros, *p == u'x' ? "%.*llx" : "%.*llX", minimumDigits, value);
        break;
      }
      case u'f': {
        const size_t precision = spec.hasPrecision ? spec.precision : 6;
        // Past its exact digits a double's fraction is all zeros.
        const int formatted =
            precision > static_cast<size_t>(kExactFractionDigits) ? kExactFractionDigits : static_cast<int>(precision);
        const double value = va_arg(args, double);
        Zeros zeros;
        if (std::isfinite(value)) zeros.trailing = precision - static_cast<size_t>(formatted);
        Number(out, spec, zeros, "%.*f", formatted, value);
        break;
      }
      case 0:
        --p;  // a lone % at the end is dropped
        break;
      default:
        for (const WCHAR* q = start; q <= p; ++q) out.Put(*q);
        break;
    }
  }
  va_end(args);
  return out.Finish();
}

}  // namespace mav::platform
