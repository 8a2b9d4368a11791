/*
 * Picks the name endings for a location type and tests file names against them.
 */
#include "migration/MigrationNamePattern.h"

#include <cstring>

MigrationNamePattern::MigrationNamePattern(std::initializer_list<const char*> endings) : m_endings(endings) {}

const MigrationNamePattern& MigrationNamePattern::ForType(LONG type) {
  static const MigrationNamePattern index({"mvi", "mei"});  // ".*(mvi|mei)"
  static const MigrationNamePattern content({"mav"});       // ".*mav"
  return type == 2 ? index : content;
}

bool MigrationNamePattern::Matches(const char* name, size_t length) const {
  for (const char* ending : m_endings) {
    const size_t n = std::strlen(ending);
    // The length test comes first so the pointer never starts before name; "a.mav" compares 3
    // bytes from offset 2.
    if (length >= n && std::memcmp(name + length - n, ending, n) == 0) return true;
  }
  return false;
}
