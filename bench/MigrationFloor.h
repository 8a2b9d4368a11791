// The least a walk that sums content files has to do, for the migration benchmark to hold the
// measurement against: the raw listing (getdents64) of each folder opened relative to its
// parent, the type from the listing, and one statx per content file relative to its folder.
#pragma once

#include <cstdint>
#include <string>

struct FloorSums {
  uint64_t bytes = 0;
  uint64_t files = 0;
};

// Sums the regular files (links followed) whose names end in "mav" at every depth below
// folder, without entering links to folders. False with *error when any folder cannot be opened
// or listed, or a matching entry has no size: the benchmark's tree has none of those.
bool FloorContentBytes(const std::string& folder, FloorSums* sums, std::string* error);
