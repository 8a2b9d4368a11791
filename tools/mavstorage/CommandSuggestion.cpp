/*
 * Scores a typed word against each known name with an edit-distance table and offers the closest
 * name only if it is near enough and unrivalled.
 */
#include "CommandSuggestion.h"

#include <algorithm>

namespace mavstorage {

size_t EditDistance(const std::string& from, const std::string& to) {
  // Three rows of the table are enough: a swap looks two rows back.
  std::vector<size_t> before(to.size() + 1), previous(to.size() + 1), current(to.size() + 1);
  for (size_t j = 0; j <= to.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= from.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= to.size(); ++j) {
      const size_t substitution = previous[j - 1] + (from[i - 1] == to[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
      // "chekc" reaches "check" in 1 by this swap, not in 2 substitutions; with five letters
      // NearestName allows just 5 / 3 = 1 edit.
      if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1])
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    // Rotates the rows: before gets row i-1, previous row i, and current a spent row to overwrite.
    before.swap(previous);
    previous.swap(current);
  }
  return previous[to.size()];
}

std::string NearestName(const std::string& typed, const std::vector<std::string>& names) {
  const size_t allowed = std::min<size_t>(3, std::max<size_t>(1, typed.size() / 3));
  std::string nearest;
  size_t best = allowed + 1;
  bool tied = false;
  for (const std::string& name : names) {
    const size_t distance = EditDistance(typed, name);
    if (distance < best) {
      best = distance;
      nearest = name;
      // A nearer name clears an earlier tie.
      tied = false;
    } else if (distance == best && name != nearest) {
      tied = true;
    }
  }
  return best <= allowed && !tied ? nearest : std::string();
}

}  // namespace mavstorage
