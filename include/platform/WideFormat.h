// The one formatter for the system's wide formats, with the Windows meaning of %s in a
// wide format (a wide string). glibc's swprintf reads %s as narrow text and wchar_t is
// 32-bit here, so neither serves.
//
// Conversions: %s %ls (UTF-16 text, null prints "(null)"), %hs (8-bit text), %c (UTF-16
// code unit), %d %i %u %x %X (32-bit; ll for 64-bit), %f with precision, %%. Flags '-' and
// '0', a width and a precision of any size. Unknown conversions are copied as written.
// The format must be a literal of ours: outside text is only ever an argument.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/WinTypes.h"

namespace mav::platform {

// Formats into buffer (capacity code units, NUL included). A result that does not fit is
// cut to capacity - 1 units and terminated. Returns the number of units written, not
// counting the NUL. capacity 0 writes nothing.
// A field wider or more precise than the buffer is formatted as far as the buffer holds,
// like any other text, and costs no more time or memory than the buffer does.
size_t FormatWide(WCHAR* buffer, size_t capacity, const WCHAR* format, ...);
size_t FormatWideV(WCHAR* buffer, size_t capacity, const WCHAR* format, va_list arguments);

}  // namespace mav::platform
