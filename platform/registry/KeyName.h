// Key and value names as the hives hold them: UTF-8 as given, and folded for comparison.
#pragma once

#include <string>
#include <vector>

#include "platform/Registry.h"

namespace mav::platform::registry {

struct RegName {
  std::string stored;  // UTF-8, case kept
  std::string folded;  // UTF-8, ASCII letters upper-cased; what names are compared and ordered by
};

// The longest key name component Windows allows, in UTF-16 units.
constexpr size_t kMaxKeyNameLength = 255;

// A value name; null or empty is the key's default value. Throws ERROR_INVALID_NAME for text
// that is not well-formed UTF-16 (a lone surrogate), which UTF-8 could not keep.
RegName ValueName(LPCWSTR name);

// The components of a backslash-separated subkey path; null or empty gives none (the key
// itself). One trailing backslash is allowed. Throws ERROR_BAD_PATHNAME for a leading
// backslash or an empty component, ERROR_INVALID_PARAMETER for a component over 255 units,
// ERROR_INVALID_NAME for text that is not well-formed UTF-16.
std::vector<RegName> KeyPath(LPCWSTR subKey);

}  // namespace mav::platform::registry
