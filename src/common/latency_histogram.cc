/*
 * Maps values from 128 up to buckets by their highest set bit and the seven bits below it, and
 * answers quantiles by walking the counts up to a rank. Recording and merging keep total and
 * extremes in step with the buckets, which quantile relies on.
 */
#include "common/latency_histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace op {

// For 1000 the highest bit is 9 and shift is 2; 1000 >> 2 is 250, sub is 122, giving bucket 3 *
// 128 + 122 = 506.
unsigned LatencyHistogram::bucketOf(uint64_t value) {
  if (value < kSubBuckets) return static_cast<unsigned>(value);
  unsigned top = 63u - static_cast<unsigned>(std::countl_zero(value));  // highest set bit
  unsigned shift = top - kSubBits;
  // value >> shift lies in [128, 256): its low seven bits pick the sub-bucket.
  unsigned sub = static_cast<unsigned>(value >> shift) & (kSubBuckets - 1u);
  return ((shift + 1u) << kSubBits) + sub;
}

// Inverts bucketOf: bucket 506 has group 3 and sub 122, so it starts at 250 << 2 = 1000, is 4 wide
// and yields 1001.
uint64_t LatencyHistogram::bucketMiddle(unsigned bucket) {
  unsigned group = bucket >> kSubBits;
  uint64_t sub = bucket & (kSubBuckets - 1u);
  if (group == 0) return sub;
  unsigned shift = group - 1u;
  uint64_t lower = (uint64_t{kSubBuckets} + sub) << shift;
  uint64_t width = uint64_t{1} << shift;
  return lower + (width - 1u) / 2u;
}

uint64_t LatencyHistogram::quantileOfCounts(std::span<const uint64_t, kBuckets> counts,
                                            uint64_t total, double q) {
  if (total == 0) return 0;
  q = std::clamp(q, 0.0, 1.0);
  auto rank = static_cast<uint64_t>(std::ceil(q * static_cast<double>(total)));
  // Quantile 0 gives rank 0, which even an empty first bucket would satisfy; raising it to 1 finds
  // a real sample.
  rank = std::clamp<uint64_t>(rank, 1, total);
  uint64_t seen = 0;
  for (unsigned b = 0; b < kBuckets; ++b) {
    seen += counts[b];
    if (seen >= rank) return bucketMiddle(b);
  }
  return bucketMiddle(kBuckets - 1);
}

void LatencyHistogram::record(uint64_t value) {
  ++counts_[bucketOf(value)];
  ++total_;
  min_ = std::min(min_, value);
  max_ = std::max(max_, value);
  sum_ += value;
}

void LatencyHistogram::merge(const LatencyHistogram& other) {
  for (unsigned b = 0; b < kBuckets; ++b)
    counts_[b] += other.counts_[b];
  total_ += other.total_;
  // An empty histogram holds UINT64_MAX and 0 here, so merging it changes neither bound.
  min_ = std::min(min_, other.min_);
  max_ = std::max(max_, other.max_);
  sum_ += other.sum_;
}

void LatencyHistogram::reset() {
  *this = LatencyHistogram{};
}

double LatencyHistogram::mean() const {
  if (total_ == 0) return 0;
  return static_cast<double>(sum_) / static_cast<double>(total_);
}

uint64_t LatencyHistogram::quantile(double q) const {
  if (total_ == 0) return 0;
  // A lone sample of 1000 has bucket middle 1001; the clamp returns 1000.
  return std::clamp(quantileOfCounts(counts_, total_, q), min_, max_);
}

}  // namespace op
