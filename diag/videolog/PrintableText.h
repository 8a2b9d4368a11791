// Outside text made safe for a line of output: control characters (C0 and DEL) written as C
// escapes (\n, \r, \t, \x01), so that a path or a message cannot end its line early or fake
// a line of its own. Every other character stays as it is, backslashes too: registry keys and
// Windows paths are full of them. The command-line host's output and the video log both
// escape with this, so a text reads the same in both.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace mav::diag {

std::string PrintableText(const std::string& utf8);

// The same into a fixed buffer, without allocating: escapes length units of text into out
// (capacity units, NUL included), stopping before an escape or unit that would not fit
// whole. Returns the units written, not counting the NUL; consumed, when given, receives how
// many units of text they stand for (length unless the buffer was too small).
size_t PrintableText(WCHAR* out, size_t capacity, const WCHAR* text, size_t length, size_t* consumed = nullptr);

}  // namespace mav::diag
