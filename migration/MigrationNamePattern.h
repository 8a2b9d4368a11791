// The names a migration moves: index files (type 2, ".*(mvi|mei)") and content files (type 1,
// ".*mav"), whole names matched case-sensitively, built once for every walk.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include <boost/regex.hpp>

#include "platform/WinTypes.h"

class MigrationNamePattern {
 public:
  MigrationNamePattern(const char* regex, std::initializer_list<const char*> endings);

  // The pattern for the files of a migration location's type: index files for 2, content
  // files for any other.
  static const MigrationNamePattern& ForType(LONG type);

  // The names come as the system writes them (UTF-8); the patterns are ASCII after ".*", so a
  // byte-wise match counts the same names as one over code points. *results is the caller's
  // scratch, kept from name to name: making it anew is a third of a match's time.
  bool Matches(const char* name, size_t length, boost::cmatch* results) const;

 private:
  boost::regex m_regex;
  std::vector<const char*> m_endings;
};
