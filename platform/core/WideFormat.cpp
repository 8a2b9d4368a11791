#include "platform/WideFormat.h"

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
  void Pad(size_t count, WCHAR c) {
    for (size_t i = 0; i < count; ++i) Put(c);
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

struct Spec {
  bool left = false;
  bool zero = false;
  size_t width = 0;
  int precision = -1;
};

// A decimal number of the format at p, read up to the first non-digit; false when it is
// above the field limit, however many digits it has.
bool ReadCount(const WCHAR*& p, size_t& count) {
  count = 0;
  bool within = true;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    if (within) count = count * 10 + static_cast<size_t>(*p - u'0');
    within = within && count <= kFormatFieldLimit;
  }
  return within;
}

// The flags, width and precision after a '%', p left on what follows them; false for a
// field beyond the limit.
bool ReadSpec(const WCHAR*& p, Spec& spec) {
  for (;; ++p) {
    if (*p == u'-')
      spec.left = true;
    else if (*p == u'0')
      spec.zero = true;
    else
      break;
  }
  if (!ReadCount(p, spec.width)) return false;
  if (*p == u'.') {
    size_t precision = 0;
    if (!ReadCount(++p, precision)) return false;
    spec.precision = static_cast<int>(precision);
  }
  return true;
}

// Whether every field of the format is within the limit, checked before anything is written.
bool FieldsWithinLimit(const WCHAR* format) {
  for (const WCHAR* p = format; p && *p; ++p) {
    if (*p != u'%') continue;
    Spec spec;
    if (!ReadSpec(++p, spec)) return false;
    if (!*p) break;
  }
  return true;
}

// Emits units [begin, end) with the spec's width; zero padding goes after a sign.
template <class Unit>
void Field(Output& out, const Spec& spec, const Unit* text, size_t length, bool numeric) {
  size_t pad = spec.width > length ? spec.width - length : 0;
  if (spec.left) {
    for (size_t i = 0; i < length; ++i) out.Put(static_cast<WCHAR>(text[i]));
    out.Pad(pad, u' ');
    return;
  }
  size_t start = 0;
  if (numeric && spec.zero && length && (text[0] == '-' || text[0] == '+')) {
    out.Put(static_cast<WCHAR>(text[0]));
    start = 1;
  }
  out.Pad(pad, numeric && spec.zero ? u'0' : u' ');
  for (size_t i = start; i < length; ++i) out.Put(static_cast<WCHAR>(text[i]));
}

void WideText(Output& out, const Spec& spec, const WCHAR* text) {
  static const WCHAR kNull[] = u"(null)";
  if (!text) text = kNull;
  size_t length = 0;
  while (text[length] && (spec.precision < 0 || length < static_cast<size_t>(spec.precision))) ++length;
  Field(out, spec, text, length, false);
}

void NarrowText(Output& out, const Spec& spec, const char* text) {
  if (!text) text = "(null)";
  size_t length = 0;
  while (text[length] && (spec.precision < 0 || length < static_cast<size_t>(spec.precision))) ++length;
  Field(out, spec, text, length, false);
}

// Numbers go through snprintf on a narrow buffer: digits are ASCII either way.
void Number(Output& out, const Spec& spec, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Number(Output& out, const Spec& spec, const char* format, ...) {
  // The largest double has 309 digits before the point; sign, point and precision fit too.
  char digits[1024];
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(digits, sizeof digits, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  size_t used = static_cast<size_t>(length) < sizeof digits ? static_cast<size_t>(length) : sizeof digits - 1;
  Field(out, spec, digits, used, true);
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
  if (!FieldsWithinLimit(format)) return out.Finish();
  va_list args;
  va_copy(args, arguments);
  for (const WCHAR* p = format; p && *p; ++p) {
    if (*p != u'%') {
      out.Put(*p);
      continue;
    }
    const WCHAR* start = p++;
    Spec spec;
    ReadSpec(p, spec);  // within the limit, as checked above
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
      case u'i':
        if (size == kLongLong)
          Number(out, spec, "%.*lld", spec.precision < 0 ? 1 : spec.precision, va_arg(args, long long));
        else
          Number(out, spec, "%.*d", spec.precision < 0 ? 1 : spec.precision, va_arg(args, int));
        break;
      case u'u':
      case u'x':
      case u'X': {
        unsigned long long value = size == kLongLong ? va_arg(args, unsigned long long) : va_arg(args, unsigned int);
        int digits = spec.precision < 0 ? 1 : spec.precision;
        if (*p == u'u')
          Number(out, spec, "%.*llu", digits, value);
        else if (*p == u'x')
          Number(out, spec, "%.*llx", digits, value);
        else
          Number(out, spec, "%.*llX", digits, value);
        break;
      }
      case u'f':
        Number(out, spec, "%.*f", spec.precision < 0 ? 6 : spec.precision, va_arg(args, double));
        break;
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
