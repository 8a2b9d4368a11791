#include "platform/WideString.h"

#include "platform/Utf8.h"
#include "platform/WinError.h"

namespace mav::platform {

namespace {

WCHAR FoldUnit(WCHAR c) { return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - u'a' + u'A') : c; }

// Walks UTF-16 units as code points; a lone surrogate is U+FFFD.
template <class Put>
void EncodeUnits(const WCHAR* text, size_t length, Put put) {
  for (size_t i = 0; i < length; ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      EncodeUtf8(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00), put);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      EncodeUtf8(kReplacementCharacter, put);
    } else {
      EncodeUtf8(unit, put);
    }
  }
}

std::string EncodeUnits(const WCHAR* text, size_t length) {
  // Written in place into room for the longest form: a unit gives at most three bytes (a
  // pair of surrogates four). Paths are converted at every volume query, mostly ASCII.
  std::string out(length * 3, '\0');
  char* next = out.data();
  size_t i = 0;
  while (i < length) {
    size_t ascii = i;
    while (ascii < length && text[ascii] < 0x80) *next++ = static_cast<char>(text[ascii++]);
    if (ascii == length) break;
    size_t end = ascii + 1;
    if (text[ascii] >= 0xD800 && text[ascii] <= 0xDBFF && end < length && text[end] >= 0xDC00 && text[end] <= 0xDFFF)
      ++end;
    EncodeUnits(text + ascii, end - ascii, [&](char c) { *next++ = c; });
    i = end;
  }
  out.resize(static_cast<size_t>(next - out.data()));
  return out;
}

void AppendUtf16(std::u16string& out, char32_t code) {
  if (code < 0x10000) {
    out += static_cast<char16_t>(code);
  } else {
    code -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (code >> 10));
    out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
  }
}

}  // namespace

size_t WideLength(const WCHAR* text) {
  size_t length = 0;
  if (text)
    while (text[length]) ++length;
  return length;
}

bool WideCopy(WCHAR* buffer, size_t capacity, const WCHAR* text) {
  if (capacity == 0) return false;
  size_t i = 0;
  for (; text && text[i]; ++i) {
    // The last unit is kept for the NUL: with capacity 4, "abc" fits, while "abcd" is cut to "abc"
    // and gives false.
    if (i + 1 == capacity) {
      buffer[i] = 0;
      return false;
    }
    buffer[i] = text[i];
  }
  buffer[i] = 0;
  return true;
}

bool WideAppend(WCHAR* buffer, size_t capacity, const WCHAR* text) {
  size_t used = WideLength(buffer);
  // Checked before copying, so text that does not fit leaves the buffer as it was. The buffer must
  // already be terminated.
  if (used + WideLength(text) + 1 > capacity) return false;
  return WideCopy(buffer + used, capacity - used, text);
}

// The largest size_t as count leaves a difference or the NUL to end the comparison.
int CompareNoCase(const WCHAR* a, const WCHAR* b) { return CompareNoCase(a, b, static_cast<size_t>(-1)); }

int CompareNoCase(const WCHAR* a, const WCHAR* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    WCHAR x = FoldUnit(a[i]);
    WCHAR y = FoldUnit(b[i]);
    // Letters compare as upper case, so 'a' sorts before '_'.
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

std::u16string FoldCase(const std::u16string& text) {
  std::u16string folded(text);
  for (auto& c : folded) c = FoldUnit(c);
  return folded;
}

std::string Utf16ToUtf8(const WCHAR* text) { return EncodeUnits(text, WideLength(text)); }
std::string Utf16ToUtf8(const std::u16string& text) { return EncodeUnits(text.data(), text.size()); }

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = DecodeUtf8(text, i);
    AppendUtf16(out, sequence.code);
    i += sequence.length;
  }
  return out;
}

}  // namespace mav::platform

int WideCharToMultiByte(UINT, DWORD, LPCWSTR text, int length, char* out, int capacity, const char*,
                        BOOL* usedDefaultChar) {
  if (usedDefaultChar) *usedDefaultChar = FALSE;
  if (!text || length < -1 || capacity < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t units = length == -1 ? mav::platform::WideLength(text) + 1 : static_cast<size_t>(length);
  size_t needed = 0;
  bool overflow = false;
  mav::platform::EncodeUnits(text, units, [&](char c) {
    if (capacity == 0) {
      ++needed;
    } else if (needed < static_cast<size_t>(capacity)) {
      out[needed++] = c;
    } else {
      overflow = true;
    }
  });
  if (overflow) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return static_cast<int>(needed);
}
