/* Log-linear latency histogram shared by the C and C++ benchmark clients.
 *
 * Values are nanoseconds. Each power of two is split into 32 equal sub-buckets, so a quantile is
 * reported within about 3% of the true sample, in fixed memory (no allocation per sample).
 * Not thread-safe: one histogram per measuring thread. */
#ifndef BENCH_E2E_LATENCY_HISTOGRAM_H
#define BENCH_E2E_LATENCY_HISTOGRAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kLatencySubBits = 5, kLatencyBuckets = 64 << kLatencySubBits };

typedef struct LatencyHistogram {
  uint64_t counts[kLatencyBuckets];
  uint64_t total;
} LatencyHistogram;

/* Empties the histogram. */
void latencyReset(LatencyHistogram* h);

/* Counts one sample of `ns` nanoseconds. */
void latencyRecord(LatencyHistogram* h, uint64_t ns);

/* The value below which the fraction `q` (0..1) of the samples lie: the lower edge of the bucket
 * holding that rank. 0 when the histogram is empty. */
uint64_t latencyQuantile(const LatencyHistogram* h, double q);

#ifdef __cplusplus
}
#endif

#endif
