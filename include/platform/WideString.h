// UTF-16 text helpers: lengths, bounded copies, ASCII-folding comparison, and the one
// conversion between UTF-16 and UTF-8 used at every file-system and console boundary.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace mav::platform {

// Code units before the first NUL; 0 for a null pointer.
size_t WideLength(const WCHAR* text);

// Copies text (up to its first NUL) into buffer of capacity code units, always terminated.
// Returns false, with the buffer holding the cut text, when it did not fit.
bool WideCopy(WCHAR* buffer, size_t capacity, const WCHAR* text);

// Appends text to the NUL-terminated buffer; false (buffer unchanged) when it does not fit.
bool WideAppend(WCHAR* buffer, size_t capacity, const WCHAR* text);

// Case-insensitive comparison that folds ASCII letters only, like the registry's names.
// CompareNoCase compares at most count code units (NUL included where reached).
int CompareNoCase(const WCHAR* a, const WCHAR* b);
int CompareNoCase(const WCHAR* a, const WCHAR* b, size_t count);
std::u16string FoldCase(const std::u16string& text);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD, as Windows converts without strict flags.
std::string Utf16ToUtf8(const WCHAR* text);
std::string Utf16ToUtf8(const std::u16string& text);

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace mav::platform

// The multibyte encoding of every code page here is UTF-8: the ANSI code page included.
#define CP_ACP 0
#define CP_UTF8 65001

// Converts length units (-1: up to and with the NUL) into out; with capacity 0 it reports the
// bytes needed. Returns the bytes written, or 0 with ERROR_INSUFFICIENT_BUFFER when they do
// not fit. Never allocates.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, char* out, int capacity,
                        const char* defaultChar, BOOL* usedDefaultChar);
