#pragma once
// runLoad: the sending part of order-lines --send. Each worker has its own producer and line
// maker and sends on a thread of its own, one message at a time; all take the number k of their
// next send (counting from 0) from one shared counter, so the messages are shared out among
// them as they come free.
//
// Pacing: without a rate a worker sends as soon as its previous send has finished. With a rate
// R, send k is due at start + k/R; the worker that takes k waits until then, and after a stall
// the overdue sends go at once. A send's lateness is its start minus its due time.
//
// The end: a worker takes no new send once the count is reached, once the duration has passed
// (with a rate: once a send would be due at or after the end), or once stopRequested() is true
// (tested by the supervising caller thread every few milliseconds, which then wakes waiting
// workers). Sends under way always finish. Nothing is kept per message: each worker counts into
// its own totals and histograms, merged at the end.
//
// Progress: every `progress` (if above 0) `onProgress` gets the counts so far and the latency
// of the sends that finished in the interval; called on the caller's thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/latency_histogram.h"
#include "kafka/producer.h"

namespace op::lines {

struct LoadPlan {
  uint64_t count = 0;  // 0: no limit
  std::optional<std::chrono::nanoseconds> duration{};
  double rate = 0;  // messages per second, all workers together; 0: no pacing
  std::chrono::nanoseconds progress{0};
};

// The outcomes of a run or of a part of it: every finished send counted once, by its outcome.
struct LoadTotals {
  uint64_t delivered = 0;
  uint64_t failed = 0;
  uint64_t deliveredValueBytes = 0;
  LatencyHistogram latency;   // send call to outcome, ns, every finished send
  LatencyHistogram lateness;  // send start minus due time, ns; only with a rate
  std::map<std::string, uint64_t, std::less<>> failures;  // failure text -> count

  void merge(const LoadTotals& other);
};

struct LoadResult {
  LoadTotals totals;
  uint64_t producers = 0;
  std::chrono::nanoseconds elapsed{0};  // from the start to the last outcome; 0 without one
  double targetRate = 0;
};

struct ProgressReport {
  std::chrono::nanoseconds elapsed{0};  // since the start
  uint64_t finished = 0;                // sends finished so far, failed ones included
  uint64_t failed = 0;
  std::chrono::nanoseconds interval{0};  // since the previous report
  uint64_t intervalFinished = 0;
  const LatencyHistogram* intervalLatency = nullptr;  // valid during the call
};

struct LoadWorker {
  kafka::kafkaProducer* producer = nullptr;
  // Writes the next message value into its argument; called on the worker's thread only.
  std::function<void(std::string&)> makeLine;
};

// Send k's due time: start + k/R. REQUIRES: rate > 0.
std::chrono::steady_clock::time_point dueTime(std::chrono::steady_clock::time_point start,
                                              uint64_t k, double rate);

// REQUIRES: at least one worker. Returns when every worker has ended. A thread that cannot be
// started comes back as an error, after the others have been stopped and joined.
Result<LoadResult> runLoad(std::span<LoadWorker> workers, std::string_view topic,
                           const LoadPlan& plan, const std::function<bool()>& stopRequested,
                           const std::function<void(const ProgressReport&)>& onProgress);

}  // namespace op::lines
