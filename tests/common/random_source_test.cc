/*
 * Compares sequences of draws to show that a seed fixes them, both for a RandomSource object and
 * for the process-wide source behind the free functions. Equality depends on asking for the same
 * ranges in the same order, which drawsOf keeps uniform across sources.
 */
#include "common/random_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace op {
namespace {

// Ranges from the single value to the widest, including ones that need rejection.
const uint64_t kRanges[] = {
    1, 2, 3, 10, 7919, (uint64_t{1} << 63) + 1, std::numeric_limits<uint64_t>::max()};

// Goes through all seven ranges in each round, so draw i belongs to range i % 7.
std::vector<uint64_t> drawsOf(RandomSource& source, int rounds) {
  std::vector<uint64_t> draws;
  for (int i = 0; i < rounds; ++i) {
    for (uint64_t n : kRanges)
      draws.push_back(source.uniform(n));
  }
  return draws;
}

TEST(RandomSource, ASeedGivesTheProcessWideSourcesDraws) {
  for (uint64_t seed : {uint64_t{0}, uint64_t{1}, uint64_t{20261231}}) {
    RandomSource own(seed);
    std::vector<uint64_t> mine = drawsOf(own, 50);
    seedRandomSource(seed);
    std::vector<uint64_t> processWide;
    // Must ask in the same order as drawsOf, or the sequences would differ despite equal seeds.
    for (int i = 0; i < 50; ++i) {
      for (uint64_t n : kRanges)
        processWide.push_back(uniform(n));
    }
    EXPECT_EQ(mine, processWide) << "seed " << seed;
    for (size_t i = 0; i < mine.size(); ++i)
      ASSERT_LT(mine[i], kRanges[i % std::size(kRanges)]);
  }
}

TEST(RandomSource, ReseedingStartsTheSequenceAgain) {
  RandomSource fresh(42);
  // Its own seed and the 21 draws taken below must leave no trace once it is seeded with 42.
  RandomSource used(7);
  drawsOf(used, 3);
  used.seed(42);
  EXPECT_EQ(drawsOf(used, 10), drawsOf(fresh, 10));
}

TEST(RandomSource, UnpredictableSourcesDiffer) {
  RandomSource a = RandomSource::unpredictable();
  RandomSource b = RandomSource::unpredictable();
  // Four draws of 62 bits each: equal only if the seeds were (chance about 2^-248 otherwise).
  std::vector<uint64_t> x, y;
  for (int i = 0; i < 4; ++i) {
    x.push_back(a.uniform(uint64_t{1} << 62));
    y.push_back(b.uniform(uint64_t{1} << 62));
  }
  EXPECT_NE(x, y);
}

}  // namespace
}  // namespace op
