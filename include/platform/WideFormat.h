// The one formatter for the system's wide formats, with the Windows meaning of %s in a
// wide format (a wide string). glibc's swprintf reads %s as narrow text and wchar_t is
// 32-bit here, so neither serves.
//
// Conversions: %s %ls (UTF-16 text, null prints "(null)"), %hs (8-bit text), %c (UTF-16
// code unit), %d %i %u %x %X (32-bit; ll for 64-bit), %f with precision, %%. Flags '-' and
// '0', a width and a precision, each at most kFormatFieldLimit. Unknown conversions are
// copied as written.
// The format must be a literal of ours: outside text is only ever an argument.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/WinTypes.h"

namespace mav::platform {

// The widest field and the largest precision a format may ask for: the size of the largest
// buffer the system formats into (a diagnostic text's).
inline constexpr size_t kFormatFieldLimit = 512;

// Formats into buffer (capacity code units, NUL included). A result that does not fit is
// cut to capacity - 1 units and terminated. Returns the number of units written, not
// counting the NUL. capacity 0 writes nothing.
// A format with a width or precision above kFormatFieldLimit is refused whole: the buffer
// gets the empty text and the result is 0; no argument is read.
size_t FormatWide(WCHAR* buffer, size_t capacity, const WCHAR* format, ...);
size_t FormatWideV(WCHAR* buffer, size_t capacity, const WCHAR* format, va_list arguments);

}  // namespace mav::platform
