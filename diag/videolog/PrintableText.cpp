#include "videolog/PrintableText.h"

#include <cstdint>

namespace mav::diag {

namespace {

// Writes the escape that stands for unit into escape and returns its length, or 0 when the
// unit is printed as it is.
size_t ControlEscape(uint32_t unit, char (&escape)[5]) {
  static const char kHex[] = "0123456789abcdef";
  switch (unit) {
    case '\n':
      escape[1] = 'n';
      break;
    case '\r':
      escape[1] = 'r';
      break;
    case '\t':
      escape[1] = 't';
      break;
    default:
      if (unit >= 0x20 && unit != 0x7F) return 0;
      escape[0] = '\\';
      escape[1] = 'x';
      escape[2] = kHex[unit >> 4];
      escape[3] = kHex[unit & 0xF];
      escape[4] = 0;
      return 4;
  }
  escape[0] = '\\';
  escape[2] = 0;
  return 2;
}

}  // namespace

std::string PrintableText(const std::string& utf8) {
  std::string text;
  text.reserve(utf8.size());
  char escape[5];
  // Control characters are single bytes in UTF-8, never parts of a longer sequence.
  for (char c : utf8) {
    if (ControlEscape(static_cast<unsigned char>(c), escape))
      text += escape;
    else
      text += c;
  }
  return text;
}

size_t PrintableText(WCHAR* out, size_t capacity, const WCHAR* text, size_t length, size_t* consumed) {
  if (consumed) *consumed = 0;
  if (capacity == 0) return 0;
  size_t used = 0;
  char escape[5];
  size_t i = 0;
  for (; i < length; ++i) {
    const size_t escaped = ControlEscape(text[i], escape);
    const size_t needed = escaped ? escaped : 1;
    if (used + needed >= capacity) break;
    if (escaped)
      for (size_t k = 0; k < escaped; ++k) out[used++] = static_cast<WCHAR>(escape[k]);
    else
      out[used++] = text[i];
  }
  out[used] = 0;
  if (consumed) *consumed = i;
  return used;
}

}  // namespace mav::diag
