/*
 * Counts nanosecond samples in buckets whose width doubles with each power of two, then finds
 * quantiles by walking the cumulative counts. A histogram must be reset before its first sample.
 */
#include "e2e/latency_histogram.h"

#include <string.h>

static unsigned bucketOf(uint64_t ns) {
  /* Values below 128 get a bucket each; this also keeps 0 from __builtin_clzll, whose result is
     undefined there. */
  if (ns < (1u << kLatencySubBits)) return (unsigned)ns;
  unsigned top = 63u - (unsigned)__builtin_clzll(ns); /* index of the highest set bit */
  unsigned shift = top - kLatencySubBits;
  /* 1000 to 1003 share bucket 506 (top 9, shift 2, sub 122), and lowerEdge(506) is 1000. */
  unsigned sub = (unsigned)(ns >> shift) & ((1u << kLatencySubBits) - 1u);
  return ((shift + 1u) << kLatencySubBits) + sub;
}

static uint64_t lowerEdge(unsigned bucket) {
  unsigned group = bucket >> kLatencySubBits;
  uint64_t sub = bucket & ((1u << kLatencySubBits) - 1u);
  if (group == 0) return sub;
  return ((uint64_t)(1u << kLatencySubBits) + sub) << (group - 1u);
}

void latencyReset(LatencyHistogram* h) {
  memset(h, 0, sizeof *h);
}

void latencyRecord(LatencyHistogram* h, uint64_t ns) {
  unsigned b = bucketOf(ns);
  if (b >= kLatencyBuckets) b = kLatencyBuckets - 1;
  h->counts[b]++;
  h->total++;
}

uint64_t latencyQuantile(const LatencyHistogram* h, double q) {
  if (h->total == 0) return 0;
  uint64_t rank = (uint64_t)(q * (double)h->total);
  /* Ranks count from 0, so q = 1 would otherwise land one past the last sample. */
  if (rank >= h->total) rank = h->total - 1;
  uint64_t seen = 0;
  for (unsigned b = 0; b < kLatencyBuckets; ++b) {
    seen += h->counts[b];
    if (seen > rank) return lowerEdge(b);
  }
  return lowerEdge(kLatencyBuckets - 1);
}
