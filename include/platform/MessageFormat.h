// FormatMessageW on a message text of the caller's (FORMAT_MESSAGE_FROM_STRING), and the
// local memory it hands out. Inserts %1 to %99 are taken as UTF-16 strings and put in as
// they are: their text is never read for inserts again.
#pragma once

#include <cstdarg>

#include "platform/WinError.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

typedef void* HLOCAL;

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// Null on failure (ERROR_NOT_ENOUGH_MEMORY). Only LMEM_FIXED blocks, zeroed on request.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Null on success; LocalFree(nullptr) is harmless.
HLOCAL LocalFree(HLOCAL memory);

// Formats the message text source (flags must hold FORMAT_MESSAGE_FROM_STRING; messageId
// and languageId are unused). Inserts: %1..%99, optionally %n!s! (also !ls! and !ws!), each a
// const WCHAR* taken from arguments (a va_list*, or with FORMAT_MESSAGE_ARGUMENT_ARRAY an
// array of pointer-sized values); a null string puts in "(null)". Escapes: %0 ends the text,
// %n a CR LF, %r a CR, %t a tab, %% %. %! and "% " the character itself; any other character
// after % stands for itself. With FORMAT_MESSAGE_IGNORE_INSERTS inserts are copied unchanged.
// Line width (the low byte of flags) must be 0: line breaks are copied as written.
// The result goes into buffer (size units) or, with FORMAT_MESSAGE_ALLOCATE_BUFFER, into a
// LocalAlloc block of at least size units whose address is stored at *(LPWSTR*)buffer (free
// it with LocalFree). Returns the units written without the NUL; an empty result gives 0 with
// ERROR_SUCCESS and, when allocating, a null block. Failures give 0 with the last error:
// ERROR_INVALID_PARAMETER (other sources, a width, a null text, buffer or argument list, a
// malformed insert), ERROR_INSUFFICIENT_BUFFER, ERROR_NOT_ENOUGH_MEMORY.
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* arguments);
