// The names a migration moves: index files (type 2, ".*(mvi|mei)") and content files (type 1,
// ".*mav"), whole names matched case-sensitively.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "platform/WinTypes.h"

// A whole-name match of ".*" and one of a few literal endings: Boost's '.' matches every
// character in the default Perl syntax (newlines and bytes that are no UTF-8 among them), so
// such a pattern matches exactly the names that end in one of them, and the ending decides
// without a regex (which cost a tenth of a walk of a million files). The reference test holds
// the walk to regex_match of the patterns themselves.
class MigrationNamePattern {
 public:
  explicit MigrationNamePattern(std::initializer_list<const char*> endings);

  // The pattern for the files of a migration location's type: index files for 2, content
  // files for any other.
  static const MigrationNamePattern& ForType(LONG type);

  // The name as the system writes it (UTF-8): the endings are ASCII, so comparing bytes
  // accepts the same names as comparing code points.
  bool Matches(const char* name, size_t length) const;

 private:
  std::vector<const char*> m_endings;
};
