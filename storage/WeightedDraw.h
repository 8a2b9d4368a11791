// The draw that chooses a location: at random in proportion to the weights of the candidates
// still eligible, from one random 32-bit value.
#pragma once

#include <cstddef>

namespace mav::storage {

// The index of the chosen candidate among count, or count when none is eligible. The value
// draw / (2^32 - 1) of the eligible weights' total is the target; the eligible candidates are
// summed from the first eligible one on, and the first whose running sum reaches the target
// is chosen. When none reaches it (weights that are not numbers), the first eligible one is.
template <class Eligible, class Weight>
size_t DrawWeighted(size_t count, unsigned int draw, Eligible eligible, Weight weight) {
  double total = 0.0;
  size_t first = count;
  for (size_t i = 0; i < count; ++i) {
    if (!eligible(i)) continue;
    total += weight(i);
    if (first == count) first = i;
  }
  if (first == count) return count;

  const double target = draw / 4294967295.0 * total;
  double sum = 0.0;
  for (size_t step = 0; step < count; ++step) {
    const size_t i = (first + step) % count;
    if (!eligible(i)) continue;
    sum += weight(i);
    if (sum >= target) return i;
  }
  return first;
}

}  // namespace mav::storage
