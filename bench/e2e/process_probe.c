/*
 * Reads the monotonic clock for timing intervals and scans the process status text for the memory
 * peak.
 */
#include "e2e/process_probe.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

uint64_t monotonicNs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

long peakRssKib(void) {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kib = 0;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "VmHWM:", 6) == 0) {
      /* The %ld skips the blanks before the number; without a number kib stays 0. */
      sscanf(line + 6, "%ld", &kib);
      break;
    }
  }
  fclose(f);
  return kib;
}
