// Outside text (a path, a value from the document) made fit to stand inside one diagnostic
// line: line breaks and other control characters are shown escaped, so they cannot split
// the line or forge another.
#pragma once

#include <string>

namespace mav::settings {

// Longer text is cut to limit characters and marked with "...".
std::u16string DiagnosticText(const std::u16string& text, size_t limit = std::u16string::npos);

}  // namespace mav::settings
