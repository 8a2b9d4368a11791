#include "migration/MigrationNamePattern.h"

#include <cstring>

namespace {

bool EndsWith(const char* name, size_t length, const char* ending) {
  const size_t n = std::strlen(ending);
  return length >= n && std::memcmp(name + length - n, ending, n) == 0;
}

}  // namespace

MigrationNamePattern::MigrationNamePattern(const char* regex, std::initializer_list<const char*> endings)
    : m_regex(regex), m_endings(endings) {}

const MigrationNamePattern& MigrationNamePattern::ForType(LONG type) {
  // Each with the endings that every name it matches has: comparing the ending is a few
  // nanoseconds, regex_match over a hundred, and a storage folder holds as many files of the
  // other kind. The regex still decides for every name that passes.
  static const MigrationNamePattern index(".*(mvi|mei)", {"mvi", "mei"});
  static const MigrationNamePattern content(".*mav", {"mav"});
  return type == 2 ? index : content;
}

bool MigrationNamePattern::Matches(const char* name, size_t length, boost::cmatch* results) const {
  bool mayMatch = false;
  for (const char* ending : m_endings) mayMatch = mayMatch || EndsWith(name, length, ending);
  return mayMatch && boost::regex_match(name, name + length, *results, m_regex);
}
