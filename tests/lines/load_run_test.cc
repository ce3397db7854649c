// runLoad over producers that answer at once (or after a pause) without a network: how the
// sends are shared out, paced and counted, and how a stop ends the run.
#include "lines/load_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace op::lines {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Answers every send with `outcome(n, value)` for its n-th send (from 0), after `pause`.
class FakeProducer : public kafka::kafkaProducer {
 public:
  using Outcome = std::function<Result<kafka::Delivered>(uint64_t n)>;
  explicit FakeProducer(Outcome outcome, std::chrono::nanoseconds pause = 0ns,
                        std::atomic<uint64_t>* started = nullptr)
      : outcome_(std::move(outcome)), pause_(pause), started_(started) {}

  Result<kafka::Delivered> send(std::string_view topic, std::string_view value) override {
    EXPECT_EQ(topic, "orders");
    bytes += value.size();
    if (started_) started_->fetch_add(1);
    if (pause_ > 0ns) std::this_thread::sleep_for(pause_);
    return outcome_(sends++);
  }
  Result<void> close() override { return {}; }

  uint64_t sends = 0;  // read after runLoad returned
  uint64_t bytes = 0;

 private:
  Outcome outcome_;
  std::chrono::nanoseconds pause_;
  std::atomic<uint64_t>* started_;
};

Result<kafka::Delivered> delivered(uint64_t) {
  return kafka::Delivered{0, 0};
}

// A run over `producers`, each worker's lines "line-<worker>" of growing length.
struct Harness {
  std::vector<std::unique_ptr<FakeProducer>> producers;
  std::vector<LoadWorker> workers;

  Harness(size_t count, const FakeProducer::Outcome& outcome, std::chrono::nanoseconds pause = 0ns,
          std::atomic<uint64_t>* started = nullptr) {
    for (size_t i = 0; i < count; ++i) {
      producers.push_back(std::make_unique<FakeProducer>(outcome, pause, started));
      workers.push_back({.producer = producers.back().get(), .makeLine = [i](std::string& line) {
                           line = "line-" + std::to_string(i);
                         }});
    }
  }
  Result<LoadResult> run(
      const LoadPlan& plan, std::function<bool()> stop = [] { return false; },
      std::function<void(const ProgressReport&)> progress = {}) {
    return runLoad(workers, "orders", plan, stop, progress);
  }
  uint64_t sends() const {
    uint64_t total = 0;
    for (const auto& p : producers)
      total += p->sends;
    return total;
  }
};

TEST(LoadRun, TheCountIsSharedOutAmongTheProducersAndEverySendCountedOnce) {
  Harness harness(4, delivered);
  auto result = harness.run({.count = 2'000});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(harness.sends(), 2'000u);
  EXPECT_EQ(result->totals.delivered, 2'000u);
  EXPECT_EQ(result->totals.failed, 0u);
  EXPECT_EQ(result->totals.latency.count(), 2'000u);
  EXPECT_EQ(result->totals.lateness.count(), 0u);  // no rate, no due times
  EXPECT_EQ(result->totals.deliveredValueBytes, 2'000u * 6);
  EXPECT_EQ(result->producers, 4u);
  EXPECT_GT(result->elapsed, 0ns);
}

TEST(LoadRun, FailuresAreCountedByTheirText) {
  auto outcome = [](uint64_t n) -> Result<kafka::Delivered> {
    if (n % 3 == 0) return std::unexpected(Error{ErrorKind::Broker, 6, "kafka server: six"});
    if (n % 5 == 0) return std::unexpected(Error{ErrorKind::Network, 0, "out of\n\tbrokers\n"});
    return kafka::Delivered{1, static_cast<int64_t>(n)};
  };
  Harness harness(1, outcome);
  auto result = harness.run({.count = 30});
  ASSERT_TRUE(result.has_value());
  // n = 0..29: 10 multiples of 3; 4 of 5 that are not (5, 10, 20, 25).
  EXPECT_EQ(result->totals.failed, 14u);
  EXPECT_EQ(result->totals.delivered, 16u);
  EXPECT_EQ(result->totals.deliveredValueBytes, 16u * 6);
  const std::map<std::string, uint64_t, std::less<>> expected{{"kafka server: six", 10},
                                                              {"out of\n\tbrokers\n", 4}};
  EXPECT_EQ(result->totals.failures, expected);
}

TEST(LoadRun, DueTimesAreStartPlusKOverTheRate) {
  const Clock::time_point start{1h};
  EXPECT_EQ(dueTime(start, 0, 7.0), start);
  EXPECT_EQ(dueTime(start, 3, 2.0), start + 1500ms);
  EXPECT_EQ(dueTime(start, 1'000'000'000, 1000.0), start + 1'000'000s);  // no drift at large k
  EXPECT_EQ(dueTime(start, 1, 3.0), start + 333'333'333ns);
}

// With a rate and a duration, exactly the sends due before the end go, however many producers
// take them; each has a lateness.
TEST(LoadRun, ARateAndADurationGiveTheSendsDueBeforeTheEnd) {
  for (size_t producers : {1, 3}) {
    Harness harness(producers, delivered);
    auto result = harness.run({.duration = 150ms, .rate = 200});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(harness.sends(), 30u) << producers;  // k/200 s < 0.15 s: k = 0..29
    EXPECT_EQ(result->totals.lateness.count(), 30u);
    EXPECT_GE(result->elapsed, 145ms);  // the last one was due at 145 ms
  }
}

TEST(LoadRun, ADurationWithoutARateEndsTheRun) {
  Harness harness(2, delivered, 1ms);
  auto begin = Clock::now();
  auto result = harness.run({.duration = 100ms});
  ASSERT_TRUE(result.has_value());
  EXPECT_GE(Clock::now() - begin, 100ms);
  EXPECT_LT(Clock::now() - begin, 5s);
  EXPECT_GT(result->totals.delivered, 10u);
  EXPECT_EQ(result->totals.delivered, harness.sends());
}

// A stop takes no new sends but lets those under way finish and counts them.
TEST(LoadRun, AStopEndsNewSendsAndTheOnesUnderWayFinish) {
  std::atomic<uint64_t> started{0};
  Harness harness(3, delivered, 30ms, &started);
  auto result = harness.run({.count = 0}, [&] { return started.load() >= 5; });
  ASSERT_TRUE(result.has_value());
  EXPECT_GE(started.load(), 5u);
  EXPECT_LT(started.load(), 20u);
  EXPECT_EQ(result->totals.delivered, started.load());  // every started send has its outcome
}

// A rate whose next send is far off: the stop does not wait for it.
TEST(LoadRun, AStopWakesAProducerWaitingForItsDueTime) {
  std::atomic<uint64_t> started{0};
  Harness harness(1, delivered, 0ns, &started);
  auto begin = Clock::now();
  auto result = harness.run({.count = 0, .rate = 0.01}, [&] { return started.load() >= 1; });
  ASSERT_TRUE(result.has_value());
  EXPECT_LT(Clock::now() - begin, 5s);  // send 1 would be due after 100 s
  EXPECT_EQ(result->totals.delivered, 1u);
}

TEST(LoadRun, ProgressReportsAddUpToTheCountsSoFar) {
  Harness harness(2, delivered, 1ms);
  std::vector<ProgressReport> reports;
  uint64_t intervalSum = 0;
  uint64_t intervalLatencies = 0;
  auto result = harness.run(
      {.duration = 300ms, .progress = 50ms}, [] { return false; },
      [&](const ProgressReport& report) {
        reports.push_back(report);
        intervalSum += report.intervalFinished;
        intervalLatencies += report.intervalLatency->count();
      });
  ASSERT_TRUE(result.has_value());
  ASSERT_GE(reports.size(), 3u);
  EXPECT_LE(reports.size(), 6u);
  EXPECT_EQ(intervalSum, reports.back().finished);
  EXPECT_EQ(intervalLatencies, reports.back().finished);
  EXPECT_LE(reports.back().finished, result->totals.delivered);
  for (size_t i = 1; i < reports.size(); ++i)
    EXPECT_GT(reports[i].elapsed, reports[i - 1].elapsed);
}

}  // namespace
}  // namespace op::lines
