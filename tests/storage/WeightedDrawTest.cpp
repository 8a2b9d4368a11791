// The weighted draw on its own: which candidate each draw gives, for eligible and passed-over
// candidates, equal weights, zero and non-number weights.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "storage/WeightedDraw.h"

namespace {

using mav::storage::DrawWeighted;

// The largest 32-bit unsigned value, so draws run from 0 to kMax. It is odd: kMax / 2 is
// 2147483647, just under half of it, and kMax / 2 + 2 is just over.
constexpr unsigned int kMax = 4294967295u;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Only the size of weights is passed on as the count, so eligible must be at least as long.
size_t Draw(const std::vector<double>& weights, const std::vector<bool>& eligible, unsigned int draw) {
  return DrawWeighted(
      weights.size(), draw, [&](size_t i) { return static_cast<bool>(eligible[i]); },
      [&](size_t i) { return weights[i]; });
}

// With candidate 0 passed over, weights 0.25 and 0.25 sum to 0.5, so the halfway draw falls at
// 0.25, the border between candidates 1 and 2.
TEST(WeightedDraw, ChoosesInProportionToTheEligibleWeights) {
  const struct {
    const char* what;
    std::vector<double> weights;
    std::vector<bool> eligible;
    unsigned int draw;
    size_t chosen;
  } cases[] = {
      {"the lowest draw takes the first eligible", {0.25, 0.75}, {true, true}, 0, 0},
      {"the highest draw takes the last", {0.25, 0.75}, {true, true}, kMax, 1},
      {"a draw at a boundary takes the candidate it completes", {0.5, 0.5}, {true, true}, kMax / 2, 0},
      {"just past it, the next", {0.5, 0.5}, {true, true}, kMax / 2 + 2, 1},
      {"a passed-over candidate's weight does not count", {0.5, 0.25, 0.25}, {false, true, true}, kMax / 2, 1},
      {"the sum starts at the first eligible", {0.5, 0.25, 0.25}, {false, true, true}, kMax / 2 + 2, 2},
      {"a zero weight is never reached past", {0.0, 1.0}, {true, true}, 1, 1},
      {"all weights zero: the first eligible", {0.0, 0.0, 0.0}, {false, true, true}, kMax, 1},
      {"weights that are no numbers: the first eligible", {kNaN, kNaN}, {false, true}, 12345, 1},
      {"a single candidate", {1.0}, {true}, kMax, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Draw(c.weights, c.eligible, c.draw), c.chosen) << c.what;
}

// The count is one past the last index, so a caller must compare with it before indexing; for an
// empty list it is 0.
TEST(WeightedDraw, NoEligibleCandidateGivesTheCount) {
  EXPECT_EQ(Draw({0.5, 0.5}, {false, false}, 7), 2u);
  EXPECT_EQ(Draw({}, {}, 7), 0u);
}

TEST(WeightedDraw, DrawsSpreadAsTheWeightsDo) {
  const std::vector<double> weights = {0.1, 0.6, 0.3};
  const std::vector<bool> eligible = {true, true, true};
  std::vector<int> counts(3, 0);
  constexpr int kSteps = 1000;
  // The half step keeps draws off the borders, so rounding cannot move one across: step 99 falls
  // at 0.0995 and step 100 at 0.1005, giving candidate 0 exactly 100 draws.
  for (int step = 0; step < kSteps; ++step)
    ++counts[Draw(weights, eligible, static_cast<unsigned int>(static_cast<double>(kMax) * (step + 0.5) / kSteps))];
  EXPECT_EQ(counts[0], 100);
  EXPECT_EQ(counts[1], 600);
  EXPECT_EQ(counts[2], 300);
}

}  // namespace
