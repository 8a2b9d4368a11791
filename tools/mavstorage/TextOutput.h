// Helpers for the text (non-JSON) output: text that stays on its line, byte counts for
// people, and columns that line up.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "videolog/PrintableText.h"

namespace mavstorage {

// Control characters written as C escapes (\n, \t, \x01), as the video log writes them.
using mav::diag::PrintableText;

// The text as one word for a shell: as it is when a shell would read it so, else in single
// quotes (D:\Index becomes 'D:\Index'), so that a command printed can be pasted.
std::string ShellWord(const std::string& text);

// "0 B", "512 B", "1.5 KiB", "20.0 GiB".
std::string FormatBytes(uint64_t bytes);
// FormatBytes with the exact count beside it where it rounds: "1.7 GiB (1782579200 bytes)".
std::string FormatBytesExact(uint64_t bytes);

// A bar of `width` cells between brackets, the share part/whole filled with '#' and the rest
// '.': "[#####...............]". A part above 0 shows at least one '#', a part below the whole
// at least one '.', so that a nearly empty or nearly full volume never looks empty or full.
std::string ShareBar(uint64_t part, uint64_t whole, size_t width);
// The share part/whole as a whole percentage, rounded the same way: "0%" only for 0 and
// "100%" only for the whole.
std::string SharePercent(uint64_t part, uint64_t whole);

// A FILETIME in ticks as UTC, "2024-05-01 12:00:00Z" (FormatIsoTime with a space); 0 is "-".
std::string FormatFileTime(uint64_t ticks);

// The cells a terminal gives UTF-8 text: two for a CJK character or an emoji, none for a
// combining mark, one for anything else (a byte that is not UTF-8 included).
size_t DisplayWidth(const std::string& utf8);

// Rows of cells printed with the columns padded to their widest cell (by DisplayWidth), the
// last column unpadded; the first row is the heading.
void PrintTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows, const std::string& indent = "");

}  // namespace mavstorage
