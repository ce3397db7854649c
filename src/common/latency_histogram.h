#pragma once
// LatencyHistogram: counts of durations in nanoseconds, in log-linear buckets, for percentiles
// over any number of samples in fixed memory (about 58 KiB, nothing allocated per sample).
//
// Values below 128 have a bucket each. Above, every power of two [2^t, 2^(t+1)) is cut into 128
// equal sub-buckets, so a bucket is at most 1/128 of its lower edge wide. A quantile is the
// middle of the bucket that holds its rank, which lies within 1/256 (0.4 %) of every value in
// that bucket; the smallest and largest values are kept exactly and bound the answer.
//
// The bucket arithmetic is also offered on its own (bucketOf, bucketMiddle, quantileOfCounts),
// for the benchmark clients that keep their counts in a plain array.
// Not thread-safe: one histogram per thread, merged afterwards.

#include <array>
#include <cstdint>
#include <span>

namespace op {

class LatencyHistogram {
 public:
  static constexpr unsigned kSubBits = 7;
  static constexpr unsigned kSubBuckets = 1u << kSubBits;
  // Bucket group 0 holds 0..127 one by one; group g >= 1 holds [2^(g+6), 2^(g+7)).
  static constexpr unsigned kBuckets = (64 - kSubBits + 1) * kSubBuckets;

  static unsigned bucketOf(uint64_t value);
  // The middle of a bucket's range (its only value in group 0), rounded down.
  static uint64_t bucketMiddle(unsigned bucket);
  // The value at quantile `q` (0..1, clamped) of `counts` holding `total` samples: the middle of
  // the bucket in which the sample of rank ceil(q * total) (counting from 1; at least 1) lies.
  // 0 when `total` is 0.
  static uint64_t quantileOfCounts(std::span<const uint64_t, kBuckets> counts, uint64_t total,
                                   double q);

  void record(uint64_t value);
  // Adds every sample of `other`.
  void merge(const LatencyHistogram& other);
  // Empties the histogram.
  void reset();

  uint64_t count() const { return total_; }
  // 0 when empty.
  uint64_t min() const { return total_ == 0 ? 0 : min_; }
  uint64_t max() const { return max_; }
  // The exact mean; 0 when empty.
  double mean() const;
  // quantileOfCounts over this histogram, kept within [min(), max()].
  uint64_t quantile(double q) const;

 private:
  std::array<uint64_t, kBuckets> counts_{};
  uint64_t total_ = 0;
  uint64_t min_ = UINT64_MAX;
  uint64_t max_ = 0;
  // The sum in 128 bits: 2^64 ns is 584 years, but many samples add up.
  unsigned __int128 sum_ = 0;
};

}  // namespace op
