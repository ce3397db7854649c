#include "common/latency_histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace op {
namespace {

// Every value maps to a bucket whose middle lies within 1/256 of it, across the whole range and
// at the edges of the powers of two, where an off-by-one in the bucket arithmetic shows.
TEST(LatencyHistogram, EveryBucketMiddleIsWithinAQuarterPercentOfItsValues) {
  std::vector<uint64_t> values;
  for (uint64_t v = 0; v < 1024; ++v)
    values.push_back(v);
  for (unsigned bit = 7; bit < 64; ++bit) {
    uint64_t power = uint64_t{1} << bit;
    for (uint64_t near : {power - 1, power, power + 1, power + power / 3, power + power / 2})
      values.push_back(near);
  }
  values.push_back(UINT64_MAX);
  unsigned previous = 0;
  uint64_t previousValue = 0;
  for (uint64_t v : values) {
    unsigned bucket = LatencyHistogram::bucketOf(v);
    ASSERT_LT(bucket, LatencyHistogram::kBuckets) << v;
    if (v >= previousValue) {
      EXPECT_GE(bucket, previous) << v;  // buckets keep the order
    }
    previous = bucket;
    previousValue = v;
    double middle = static_cast<double>(LatencyHistogram::bucketMiddle(bucket));
    double value = static_cast<double>(v);
    if (v < 128) {
      EXPECT_EQ(middle, value);
    } else {
      EXPECT_LE(std::abs(middle - value) / value, 1.0 / 256) << v;
    }
  }
}

// Quantiles of a wide, skewed sample against the exact order statistics of the same sample.
TEST(LatencyHistogram, QuantilesWithinOnePercentOfTheSortedSamples) {
  std::mt19937_64 engine(7);
  std::lognormal_distribution<double> latency(std::log(200'000.0), 1.5);  // ~200 µs, long tail
  auto histogram = std::make_unique<LatencyHistogram>();
  std::vector<uint64_t> samples;
  for (int i = 0; i < 200'000; ++i) {
    auto ns = static_cast<uint64_t>(latency(engine));
    samples.push_back(ns);
    histogram->record(ns);
  }
  std::ranges::sort(samples);
  for (double q : {0.0, 0.001, 0.5, 0.9, 0.95, 0.99, 0.999, 1.0}) {
    size_t rank = std::max<size_t>(1, static_cast<size_t>(std::ceil(q * samples.size())));
    double exact = static_cast<double>(samples[rank - 1]);
    double reported = static_cast<double>(histogram->quantile(q));
    EXPECT_LE(std::abs(reported - exact) / exact, 0.01) << "q=" << q;
  }
  EXPECT_EQ(histogram->min(), samples.front());
  EXPECT_EQ(histogram->max(), samples.back());
  EXPECT_EQ(histogram->quantile(1.0), samples.back());
  double sum = 0;
  for (uint64_t s : samples)
    sum += static_cast<double>(s);
  EXPECT_NEAR(histogram->mean(), sum / samples.size(), 1e-6 * sum / samples.size());
}

TEST(LatencyHistogram, MergeEqualsRecordingEverythingInOne) {
  auto a = std::make_unique<LatencyHistogram>();
  auto b = std::make_unique<LatencyHistogram>();
  auto all = std::make_unique<LatencyHistogram>();
  for (uint64_t v = 1; v < 100'000; v += 37) {
    (v % 3 == 0 ? *a : *b).record(v * v);
    all->record(v * v);
  }
  a->merge(*b);
  EXPECT_EQ(a->count(), all->count());
  EXPECT_EQ(a->min(), all->min());
  EXPECT_EQ(a->max(), all->max());
  EXPECT_EQ(a->mean(), all->mean());
  for (double q : {0.1, 0.5, 0.99})
    EXPECT_EQ(a->quantile(q), all->quantile(q)) << q;

  a->reset();
  EXPECT_EQ(a->count(), 0u);
  EXPECT_EQ(a->quantile(0.5), 0u);
  EXPECT_EQ(a->max(), 0u);
  EXPECT_EQ(a->mean(), 0.0);
  a->record(5);  // an emptied histogram counts afresh
  EXPECT_EQ(a->quantile(0.99), 5u);
  EXPECT_EQ(a->min(), 5u);
}

}  // namespace
}  // namespace op
