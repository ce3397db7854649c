/* Latency histogram of the C and C++ benchmark clients: a plain array of counts over the
 * buckets of the product's own histogram (src/common/latency_histogram.h), so that the clients
 * and order-lines --send report percentiles in the same way.
 *
 * Values are nanoseconds. Each power of two is split into 128 equal sub-buckets, so a quantile is
 * reported within 0.4% of the true sample, in fixed memory (no allocation per sample).
 * Not thread-safe: one histogram per measuring thread. */
#ifndef BENCH_E2E_LATENCY_HISTOGRAM_H
#define BENCH_E2E_LATENCY_HISTOGRAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kLatencySubBits = 7, kLatencyBuckets = (64 - kLatencySubBits + 1) << kLatencySubBits };

typedef struct LatencyHistogram {
  uint64_t counts[kLatencyBuckets];
  uint64_t total;
} LatencyHistogram;

/* Empties the histogram. */
void latencyReset(LatencyHistogram* h);

/* Counts one sample of `ns` nanoseconds. */
void latencyRecord(LatencyHistogram* h, uint64_t ns);

/* The value at the fraction `q` (0..1) of the samples: the middle of the bucket holding that
 * rank. 0 when the histogram is empty. */
uint64_t latencyQuantile(const LatencyHistogram* h, double q);

#ifdef __cplusplus
}
#endif

#endif
