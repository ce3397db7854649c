// The benchmark clients' C interface over the product's histogram buckets.
#include "e2e/latency_histogram.h"

#include <cstring>
#include <span>

#include "common/latency_histogram.h"

// The counts array is indexed directly by the product's bucketOf and handed over as a fixed-size
// span, so both bucket counts must agree.
static_assert(kLatencyBuckets == op::LatencyHistogram::kBuckets);

extern "C" {

void latencyReset(LatencyHistogram* h) {
  std::memset(h, 0, sizeof *h);
}

void latencyRecord(LatencyHistogram* h, uint64_t ns) {
  h->counts[op::LatencyHistogram::bucketOf(ns)]++;
  // Must grow in step with counts, since latencyQuantile passes both on.
  h->total++;
}

uint64_t latencyQuantile(const LatencyHistogram* h, double q) {
  return op::LatencyHistogram::quantileOfCounts(
      std::span<const uint64_t, kLatencyBuckets>(h->counts), h->total, q);
}
}
