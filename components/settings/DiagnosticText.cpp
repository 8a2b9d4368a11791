/*
 * Copies the text unit by unit and writes control characters and the Unicode line and paragraph
 * separators as visible escapes.
 */
#include "components/settings/DiagnosticText.h"

namespace mav::settings {

std::u16string DiagnosticText(const std::u16string& text, size_t limit) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string shown;
  size_t count = 0;
  for (char16_t c : text) {
    // The limit counts units read, not written: with limit 3, "abcd" gives "abc..." while "abc"
    // stays unmarked.
    if (count++ == limit) {
      shown += u"...";
      break;
    }
    if (c == u'\n') {
      shown += u"\\n";
    } else if (c == u'\r') {
      shown += u"\\r";
    } else if (c == u'\t') {
      shown += u"\\t";
    } else if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029) {
      shown += u"\\x{";
      // Four hex digits, highest first: 0x1B is shown as \x{001B}.
      for (int shift = 12; shift >= 0; shift -= 4) shown += kHex[(c >> shift) & 0xF];
      shown += u"}";
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace mav::settings
