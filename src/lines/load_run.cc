#include "lines/load_run.h"

#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace op::lines {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often the caller's thread looks at the stop request, the end and the progress clock.
constexpr auto kTick = 5ms;
// A worker waiting for a due time looks at the stop flag at least this often.
constexpr auto kWaitSlice = 20ms;

struct Shared {
  const LoadPlan& plan;
  std::string_view topic;
  Clock::time_point start;
  std::optional<Clock::time_point> end;
  std::atomic<uint64_t> next{0};
  std::atomic<bool> stop{false};
};

// What one worker counts. `totals` and `lastOutcome` belong to the worker until it is joined;
// the progress part is read by the caller's thread under the mutex, which no other worker uses.
struct Tally {
  LoadTotals totals;
  std::optional<Clock::time_point> lastOutcome;
  std::mutex mutex;
  LatencyHistogram interval;  // guarded by mutex
  uint64_t finished = 0;      // guarded by mutex
  uint64_t failed = 0;        // guarded by mutex
  std::atomic<bool> done{false};
};

// Sleeps until `due`; false when a stop came first.
bool waitUntilDue(Clock::time_point due, const std::atomic<bool>& stop) {
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) return false;
    auto now = Clock::now();
    if (now >= due) return true;
    std::this_thread::sleep_until(std::min(due, now + kWaitSlice));
  }
}

uint64_t nanosBetween(Clock::time_point from, Clock::time_point to) {
  return to <= from ? 0 : static_cast<uint64_t>((to - from).count());
}

void record(Tally& tally, std::string_view line, const Result<kafka::Delivered>& result,
            Clock::time_point begin, Clock::time_point finish,
            std::optional<Clock::time_point> due) {
  uint64_t latency = nanosBetween(begin, finish);
  LoadTotals& totals = tally.totals;
  totals.latency.record(latency);
  if (due) totals.lateness.record(nanosBetween(*due, begin));
  if (result) {
    ++totals.delivered;
    totals.deliveredValueBytes += line.size();
  } else {
    ++totals.failed;
    const std::string& text = result.error().text;
    if (auto known = totals.failures.find(text); known != totals.failures.end()) {
      ++known->second;
    } else {
      totals.failures.emplace(text, 1);
    }
  }
  tally.lastOutcome = finish;
  std::lock_guard lock(tally.mutex);
  tally.interval.record(latency);
  ++tally.finished;
  if (!result) ++tally.failed;
}

void work(LoadWorker& worker, Shared& shared, Tally& tally) {
  const LoadPlan& plan = shared.plan;
  // Wake-ups at the due time to the nanosecond instead of the default 50 µs slack.
  if (plan.rate > 0) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::string line;
  for (;;) {
    if (shared.stop.load(std::memory_order_relaxed)) break;
    uint64_t k = shared.next.fetch_add(1, std::memory_order_relaxed);
    if (plan.count != 0 && k >= plan.count) break;
    std::optional<Clock::time_point> due;
    if (plan.rate > 0) {
      due = dueTime(shared.start, k, plan.rate);
      if (shared.end && *due >= *shared.end) break;
      if (!waitUntilDue(*due, shared.stop)) break;
    } else if (shared.end && Clock::now() >= *shared.end) {
      break;
    }
    worker.makeLine(line);
    auto begin = Clock::now();
    auto result = worker.producer->send(shared.topic, line);
    auto finish = Clock::now();
    record(tally, line, result, begin, finish, due);
  }
  tally.done.store(true, std::memory_order_release);
}

class Progress {
 public:
  Progress(Clock::time_point start, std::chrono::nanoseconds every)
      : start_(start), every_(every), next_(start + every), last_(start) {}

  void maybeReport(Clock::time_point now, std::span<const std::unique_ptr<Tally>> tallies,
                   const std::function<void(const ProgressReport&)>& onProgress) {
    if (every_ <= 0ns || now < next_ || !onProgress) return;
    while (next_ <= now)
      next_ += every_;
    interval_->reset();
    ProgressReport report;
    for (const auto& tally : tallies) {
      std::lock_guard lock(tally->mutex);
      interval_->merge(tally->interval);
      tally->interval.reset();
      report.finished += tally->finished;
      report.failed += tally->failed;
    }
    report.elapsed = now - start_;
    report.interval = now - last_;
    report.intervalFinished = report.finished - finishedBefore_;
    report.intervalLatency = interval_.get();
    last_ = now;
    finishedBefore_ = report.finished;
    onProgress(report);
  }

 private:
  Clock::time_point start_;
  std::chrono::nanoseconds every_;
  Clock::time_point next_;
  Clock::time_point last_;
  uint64_t finishedBefore_ = 0;
  std::unique_ptr<LatencyHistogram> interval_ = std::make_unique<LatencyHistogram>();
};

}  // namespace

void LoadTotals::merge(const LoadTotals& other) {
  delivered += other.delivered;
  failed += other.failed;
  deliveredValueBytes += other.deliveredValueBytes;
  latency.merge(other.latency);
  lateness.merge(other.lateness);
  for (const auto& [text, count] : other.failures)
    failures[text] += count;
}

Clock::time_point dueTime(Clock::time_point start, uint64_t k, double rate) {
  long double offset = static_cast<long double>(k) * 1e9L / static_cast<long double>(rate);
  return start + std::chrono::nanoseconds(static_cast<int64_t>(offset));
}

Result<LoadResult> runLoad(std::span<LoadWorker> workers, std::string_view topic,
                           const LoadPlan& plan, const std::function<bool()>& stopRequested,
                           const std::function<void(const ProgressReport&)>& onProgress) {
  std::vector<std::unique_ptr<Tally>> tallies;
  for (size_t i = 0; i < workers.size(); ++i)
    tallies.push_back(std::make_unique<Tally>());

  Shared shared{.plan = plan, .topic = topic, .start = Clock::now(), .end = std::nullopt};
  if (plan.duration) shared.end = shared.start + *plan.duration;

  std::vector<std::thread> threads;
  std::optional<std::string> startFailure;
  for (size_t i = 0; i < workers.size(); ++i) {
    try {
      threads.emplace_back(work, std::ref(workers[i]), std::ref(shared), std::ref(*tallies[i]));
    } catch (const std::system_error& error) {
      startFailure = std::string("cannot start a producer's thread: ") + error.what();
      shared.stop = true;
      break;
    }
  }

  Progress progress(shared.start, plan.progress);
  for (;;) {
    size_t ended = 0;
    for (size_t i = 0; i < threads.size(); ++i) {
      if (tallies[i]->done.load(std::memory_order_acquire)) ++ended;
    }
    if (ended == threads.size()) break;
    auto now = Clock::now();
    if (!shared.stop.load(std::memory_order_relaxed) &&
        (stopRequested() || (shared.end && now >= *shared.end))) {
      shared.stop.store(true, std::memory_order_relaxed);
    }
    progress.maybeReport(now, tallies, onProgress);
    std::this_thread::sleep_for(kTick);
  }
  for (std::thread& thread : threads)
    thread.join();
  if (startFailure) return configurationFailure(*startFailure);

  LoadResult result;
  result.producers = workers.size();
  result.targetRate = plan.rate;
  std::optional<Clock::time_point> last;
  for (const auto& tally : tallies) {
    result.totals.merge(tally->totals);
    if (tally->lastOutcome && (!last || *tally->lastOutcome > *last)) last = tally->lastOutcome;
  }
  if (last) result.elapsed = *last - shared.start;
  return result;
}

}  // namespace op::lines
