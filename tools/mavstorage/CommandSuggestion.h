// The command a mistyped one most likely meant, for the "did you mean" of an unknown command.
#pragma once

#include <string>
#include <vector>

namespace mavstorage {

// Edits (insertions, deletions, substitutions, swaps of two neighbours) that turn one text
// into the other.
size_t EditDistance(const std::string& from, const std::string& to);

// The name nearest to typed, when it is near enough to be a slip (a third of its length, at
// least one edit and at most three); empty when none is, or when two are equally near.
std::string NearestName(const std::string& typed, const std::vector<std::string>& names);

}  // namespace mavstorage
