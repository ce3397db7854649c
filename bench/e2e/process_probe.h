/* Clock and memory probes for the benchmark clients. Both functions are thread-safe. */
#ifndef BENCH_E2E_PROCESS_PROBE_H
#define BENCH_E2E_PROCESS_PROBE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The current time of CLOCK_MONOTONIC in nanoseconds. */
uint64_t monotonicNs(void);

/* The process's peak resident set (VmHWM in /proc/self/status) in KiB; 0 if unreadable. */
long peakRssKib(void);

#ifdef __cplusplus
}
#endif

#endif
