#include "TextOutput.h"

#include <algorithm>
#include <cstdio>

#include "IsoTime.h"

namespace mavstorage {

namespace {

size_t CodePoints(const std::string& utf8) {
  size_t count = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// The count of `cells` that the share part/whole fills, by the rule ShareBar states.
size_t FilledCells(uint64_t part, uint64_t whole, size_t cells) {
  if (whole == 0 || part == 0 || cells == 0) return 0;
  if (part >= whole) return cells;
  const double exact = static_cast<double>(part) / static_cast<double>(whole) * static_cast<double>(cells);
  size_t filled = static_cast<size_t>(exact + 0.5);  // NOLINT(bugprone-incorrect-roundings): never negative
  if (filled == 0) filled = 1;
  if (filled == cells && cells > 1) filled = cells - 1;
  return filled;
}

}  // namespace

std::string FormatBytes(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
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
  return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
}

std::string SharePercent(uint64_t part, uint64_t whole) { return std::to_string(FilledCells(part, whole, 100)) + "%"; }

std::string FormatFileTime(uint64_t ticks) {
  if (ticks == 0) return "-";
  std::string text = FormatIsoTime(ticks);
  text[text.find('T')] = ' ';
  return text;
}

void PrintTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows, const std::string& indent) {
  std::vector<size_t> widths;
  for (const auto& row : rows)
    for (size_t column = 0; column < row.size(); ++column) {
      if (widths.size() <= column) widths.push_back(0);
      widths[column] = std::max(widths[column], CodePoints(row[column]));
    }
  for (const auto& row : rows) {
    out << indent;
    for (size_t column = 0; column < row.size(); ++column) {
      out << row[column];
      if (column + 1 < row.size()) out << std::string(widths[column] - CodePoints(row[column]) + 2, ' ');
    }
    out << '\n';
  }
}

}  // namespace mavstorage
