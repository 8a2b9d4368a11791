/*
 * Converts UTF-16 names from callers into the stored and folded pairs that hives use. KeyPath
 * splits at backslashes, while ValueName takes its text whole, so a value name may contain them.
 */
#include "KeyName.h"

#include "RegistryError.h"
#include "platform/WideString.h"

namespace mav::platform::registry {

namespace {

bool IsWellFormed(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      // Steps over the low half of the pair, which the next round would otherwise refuse as a lone
      // surrogate.
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

RegName MakeName(const std::u16string& text) {
  if (!IsWellFormed(text)) throw RegistryError(ERROR_INVALID_NAME);
  return RegName{Utf16ToUtf8(text), Utf16ToUtf8(FoldCase(text))};
}

}  // namespace

RegName ValueName(LPCWSTR name) { return MakeName(name ? std::u16string(name) : std::u16string()); }

std::vector<RegName> KeyPath(LPCWSTR subKey) {
  std::vector<RegName> components;
  if (!subKey || !*subKey) return components;
  if (*subKey == u'\\') throw RegistryError(ERROR_BAD_PATHNAME);
  const WCHAR* start = subKey;
  // The terminator is handled like a separator, so the last component needs no code after the
  // loop. "a\b\" yields a and b, then meets a zero length at the terminator and stops.
  for (const WCHAR* p = subKey;; ++p) {
    if (*p != u'\\' && *p != 0) continue;
    size_t length = static_cast<size_t>(p - start);
    if (length == 0) {
      // One separator may end the path ("a\"); a doubled one names nothing.
      if (*p == 0) break;
      throw RegistryError(ERROR_BAD_PATHNAME);
    }
    if (length > kMaxKeyNameLength) throw RegistryError(ERROR_INVALID_PARAMETER);
    components.push_back(MakeName(std::u16string(start, length)));
    if (*p == 0) break;
    start = p + 1;
  }
  return components;
}

}  // namespace mav::platform::registry
