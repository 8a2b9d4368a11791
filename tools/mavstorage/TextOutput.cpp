/*
 * Turns sizes, shares, times and table rows into text for a terminal. Widths are counted in
 * terminal cells, not bytes: DisplayWidth decodes UTF-8 and looks each code point up in two range
 * tables, and PrintTable pads by its result. ShareBar and SharePercent share one rounding
 * function, so a bar and a percentage treat the extremes alike. The functions keep no state
 * between calls.
 */
#include "TextOutput.h"

#include <algorithm>
#include <cstdio>

#include "IsoTime.h"

namespace mavstorage {

namespace {

// Both ends are inclusive, so a single character is written with first equal to last.
struct CodeRange {
  char32_t first;
  char32_t last;
};

// Marks that join the character before them: combining accents, joiners, variation selectors.
constexpr CodeRange kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and fullwidth characters and the emoji a terminal shows two cells wide.
constexpr CodeRange kDoubleWidth[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// N is deduced from the table, so ranges can be added without keeping a count. The scan is linear
// and does not depend on their order.
template <size_t N>
bool InRanges(char32_t code, const CodeRange (&ranges)[N]) {
  for (const CodeRange& range : ranges)
    if (code >= range.first && code <= range.last) return true;
  return false;
}

size_t CellsOf(char32_t code) {
  if (InRanges(code, kZeroWidth)) return 0;
  return InRanges(code, kDoubleWidth) ? 2 : 1;
}

// The count of `cells` that the share part/whole fills, by the rule ShareBar states.
size_t FilledCells(uint64_t part, uint64_t whole, size_t cells) {
  // Also keeps a zero whole away from the division below.
  if (whole == 0 || part == 0 || cells == 0) return 0;
  if (part >= whole) return cells;
  const double exact = static_cast<double>(part) / static_cast<double>(whole) * static_cast<double>(cells);
  size_t filled = static_cast<size_t>(exact + 0.5);  // NOLINT(bugprone-incorrect-roundings): never negative
  // These two corrections keep the ends honest. With 20 cells, 1 of 1000 rounds to 0 and becomes
  // 1, while 999 of 1000 rounds to 20 and becomes 19. A single cell stays filled, as emptying it
  // would hide a part above zero.
  if (filled == 0) filled = 1;
  if (filled == cells && cells > 1) filled = cells - 1;
  return filled;
}

}  // namespace

size_t DisplayWidth(const std::string& utf8) {
  size_t cells = 0;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one,
    // such as a continuation byte.
    const size_t length = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 0;
    // The second test catches a sequence cut off by the end of the text, before the loop below
    // would read past it.
    if (length == 0 || i + length > utf8.size()) {
      ++cells;  // a stray byte, shown as one replacement character
      ++i;
      continue;
    }
    // The mask strips the length bits: for C3 A9 it is 0x1F, leaving 3, and adding the low six
    // bits of A9 gives 0xE9, one cell wide.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    bool valid = true;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      valid = valid && (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // Only the lead byte is skipped, so the bytes after it are decoded afresh: E2 41 42 counts
    // three cells, one for the stray byte and one each for A and B.
    if (!valid) {
      ++cells;
      ++i;
      continue;
    }
    cells += CellsOf(code);
    i += length;
  }
  return cells;
}

std::string ShellWord(const std::string& text) {
  // Empty text is quoted too, since a bare empty word would vanish from the command line.
  if (!text.empty() &&
      text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+:@%,") ==
          std::string::npos)
    return text;
  std::string quoted = "'";
  // A quote cannot be escaped inside single quotes, so it closes them, adds \' and reopens: it's
  // becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string FormatBytes(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // 1536 stays at 1.5 KiB after the first division. The largest 64-bit count comes to 16.0 EiB, so
  // the last unit is enough.
  while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string FormatBytesExact(uint64_t bytes) {
  if (bytes < 1024) return FormatBytes(bytes);
  return FormatBytes(bytes) + " (" + std::to_string(bytes) + " bytes)";
}

std::string ShareBar(uint64_t part, uint64_t whole, size_t width) {
  const size_t filled = FilledCells(part, whole, width);
  // FilledCells never returns more than width, so the subtraction cannot wrap.
  return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
}

// A percentage is a bar of 100 cells: 2 of 3 gives 67%, and 999 of 1000 gives 99%.
std::string SharePercent(uint64_t part, uint64_t whole) { return std::to_string(FilledCells(part, whole, 100)) + "%"; }

std::string FormatFileTime(uint64_t ticks) {
  if (ticks == 0) return "-";
  std::string text = FormatIsoTime(ticks);
  // Relies on FormatIsoTime placing a T between date and time.
  text[text.find('T')] = ' ';
  return text;
}

// Takes two passes, as no row can be padded until the widest cell of each column is known. Rows
// may differ in length.
void PrintTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows, const std::string& indent) {
  std::vector<size_t> widths;
  for (const auto& row : rows)
    for (size_t column = 0; column < row.size(); ++column) {
      if (widths.size() <= column) widths.push_back(0);
      widths[column] = std::max(widths[column], DisplayWidth(row[column]));
    }
  for (const auto& row : rows) {
    out << indent;
    for (size_t column = 0; column < row.size(); ++column) {
      out << row[column];
      // Spaces are written by hand because stream widths count bytes. In a column 8 cells wide,
      // "made" is followed by 4 + 2 spaces.
      if (column + 1 < row.size()) out << std::string(widths[column] - DisplayWidth(row[column]) + 2, ' ');
    }
    out << '\n';
  }
}

}  // namespace mavstorage
