#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <set>

#include "platform/Random.h"
#include "support/VolumeSeam.h"

using mav::test::VolumeSeam;

namespace {

TEST(Random, DrawsCoverEveryBit) {
  // 10000 draws: each bit is set in about 5000 of them, standard deviation 50. A bound of
  // 5 standard deviations (4750..5250) fails a sound generator about once in 3 million runs
  // per bit, and catches a draw that fills only some of its bytes.
  constexpr int kDraws = 10000;
  int set[32] = {};
  std::set<unsigned int> seen;
  for (int i = 0; i < kDraws; ++i) {
    unsigned int value = 0;
    ASSERT_EQ(rand_s(&value), 0);
    seen.insert(value);
    for (int bit = 0; bit < 32; ++bit) set[bit] += (value >> bit) & 1;
  }
  for (int bit = 0; bit < 32; ++bit) {
    EXPECT_GE(set[bit], 4750) << "bit " << bit;
    EXPECT_LE(set[bit], 5250) << "bit " << bit;
  }
  EXPECT_GT(seen.size(), 9980u);  // repeats among 10000 draws of 2^32 are rare (about 0.01 expected)
}

TEST(Random, ANullPointerIsInvalid) { EXPECT_EQ(rand_s(nullptr), EINVAL); }

TEST(Random, ADrawIsAssembledFromShortReadsAndInterruptions) {
  VolumeSeam seam;
  seam.QueueDraws({0x12345678u});
  unsigned int value = 1;
  EXPECT_EQ(rand_s(&value), 0);
  EXPECT_EQ(value, 0x12345678u);
  // A byte a call, after an interruption: the bytes keep their order.
  seam.SetDrawChunk(1);
  seam.QueueDrawFailure(EINTR);
  seam.QueueDraws({0xA1B2C3D4u, 0u});
  EXPECT_EQ(rand_s(&value), 0);
  EXPECT_EQ(value, 0xA1B2C3D4u);
  value = 1;
  EXPECT_EQ(rand_s(&value), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(seam.DrawsLeft(), 0u);
  EXPECT_EQ(seam.DrawCalls(), 1 + 1 + 4 + 4);
}

TEST(Random, AFailedDrawGivesItsErrorAndZero) {
  VolumeSeam seam;
  for (int error : {ENOSYS, EFAULT}) {
    seam.QueueDrawFailure(error);
    unsigned int value = 99;
    EXPECT_EQ(rand_s(&value), error);
    EXPECT_EQ(value, 0u);
  }
}

}  // namespace
