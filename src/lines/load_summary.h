#pragma once
// The figures of a load test, as order-lines --send prints them.
//
// summaryText: one "name value" line each, for a reader: delivered, failed, producers, seconds,
// msgs/s (delivered per second), MB/s of delivered values (MB = 10^6 bytes), the target and
// reached rate (finished sends per second, with "not reached" below 99 % of a target), latency
// in microseconds (average, p50, p95, p99, p99.9, maximum), lateness p50/p99/max when a rate was
// set, and each distinct failure text with its count (its line breaks indented).
//
// summaryJson: the same figures as one JSON object and a line feed:
//   {"delivered": N, "failed": N, "producers": N, "seconds": S, "msgs_per_s": X,
//    "value_bytes_per_s": X, "rate": {"target": R, "reached": X},
//    "latency_us": {"avg", "p50", "p95", "p99", "p999", "max"},
//    "lateness_us": {"p50", "p99", "max"},      only when a rate was set
//    "failures": {"TEXT": COUNT, ...}}
// Every rate is 0 when no send finished. Pure.

#include <string>
#include <string_view>

#include "lines/load_run.h"

namespace op::lines {

struct LoadFigures {
  double seconds = 0;
  double msgsPerSecond = 0;        // delivered
  double valueBytesPerSecond = 0;  // delivered values
  double reachedRate = 0;          // finished sends, failed ones included
  bool rateMissed = false;         // a target was set and reached < 0.99 target
};

LoadFigures figuresOf(const LoadResult& result);

std::string summaryText(const LoadResult& result);
std::string summaryJson(const LoadResult& result);

// One progress line (without time stamp or line feed): "5.0s: 1200 sent, 3 failed, 240.0
// msgs/s, latency µs p50 401.0 p99 800.0 max 1500.0" — the rate and the latency over the
// interval since the previous line.
std::string progressMessage(const ProgressReport& report);

// `text` as a JSON string, quotes included: ", \ and control characters escaped, valid UTF-8
// kept, every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string jsonString(std::string_view text);

}  // namespace op::lines
