// The summary of a load test as text and as JSON, from outcomes made up here.
#include "lines/load_summary.h"

#include <gtest/gtest.h>

namespace op::lines {
namespace {

using namespace std::chrono_literals;

// Three delivered values of 1 MB over two seconds, two failures, a target of 10/s.
LoadResult sample(double target) {
  // Failures count towards the reached rate, (3 + 2) / 2 s = 2.5/s, but not towards msgs/s, 3 / 2
  // s = 1.5. The value bytes give 3,000,000 / 2 s = 1.5 MB/s.
  LoadResult result;
  result.producers = 2;
  result.elapsed = 2s;
  result.targetRate = target;
  LoadTotals& totals = result.totals;
  totals.delivered = 3;
  totals.failed = 2;
  totals.deliveredValueBytes = 3'000'000;
  // Recorded in nanoseconds, hence the factor 1000. The five values sum to 1500 µs, an average of
  // 300; the third, 100, is the median, and the fifth, 1000, serves p95, p99 and p99.9.
  for (uint64_t micros : {100, 100, 100, 200, 1000})
    totals.latency.record(micros * 1000);
  if (target > 0) {
    for (uint64_t micros : {10, 20, 30, 40, 50})
      totals.lateness.record(micros * 1000);
  }
  // The second text spans several lines and ends in a line feed: the text form indents its later
  // lines and adds no empty one at the end, and JSON escapes its breaks and tabs.
  totals.failures = {{"kafka server: six", 1}, {"run out:\n\t* a\n\t* b\n", 1}};
  return result;
}

// The percentiles are the middles of the histogram's buckets: 100 µs reads 100.1, within 0.4 %.
TEST(LoadSummary, TextGivesEveryFigureAndSaysWhenTheRateWasNotReached) {
  EXPECT_EQ(summaryText(sample(10)),
            "delivered      3\n"
            "failed         2\n"
            "producers      2\n"
            "seconds        2.000\n"
            "msgs/s         1.5\n"
            "MB/s           1.500 (message values)\n"
            "rate           target 10.0/s, reached 2.5/s: target not reached\n"
            "latency µs     avg 300.0  p50 100.1  p95 1000.0  p99 1000.0  p99.9 1000.0  max "
            "1000.0\n"
            "lateness µs    p50 30.0  p99 50.0  max 50.0\n"
            "failures\n"
            "  1  kafka server: six\n"
            "  1  run out:\n"
            "     \t* a\n"
            "     \t* b\n");
}

TEST(LoadSummary, TextWithoutATargetHasNoLateness) {
  LoadResult result = sample(0);
  // Without the two failures the reached rate falls from 5 / 2 s to 3 / 2 s = 1.5/s.
  result.totals.failed = 0;
  result.totals.failures.clear();
  std::string text = summaryText(result);
  EXPECT_NE(text.find("rate           no target, reached 1.5/s\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("lateness"), std::string::npos) << text;
  EXPECT_NE(text.find("failures       none\n"), std::string::npos) << text;
}

TEST(LoadSummary, ARateWithinOnePercentCountsAsReached) {
  LoadResult result = sample(0);
  result.totals.delivered = 99;
  result.totals.failed = 0;
  result.elapsed = 1s;
  // 99 outcomes in 1 s meet the limit exactly, as 99 % of 100 is 99; with the target of 100.1
  // below, the limit is 99.099 and the rate is missed.
  result.targetRate = 100;
  EXPECT_FALSE(figuresOf(result).rateMissed);
  result.targetRate = 100.1;
  EXPECT_TRUE(figuresOf(result).rateMissed);
  result.elapsed = 0s;  // no outcome at all: every rate is 0
  // The totals still hold 99 deliveries, so a plain division by 0 s would give infinity.
  EXPECT_EQ(figuresOf(result).reachedRate, 0.0);
  EXPECT_EQ(figuresOf(result).msgsPerSecond, 0.0);
}

TEST(LoadSummary, JsonHoldsTheSameFiguresAndLatenessOnlyWithATarget) {
  EXPECT_EQ(summaryJson(sample(10)),
            "{\"delivered\": 3, \"failed\": 2, \"producers\": 2, \"seconds\": 2.000000, "
            "\"msgs_per_s\": 1.500, \"value_bytes_per_s\": 1500000.000, "
            "\"rate\": {\"target\": 10.000, \"reached\": 2.500}, "
            "\"latency_us\": {\"avg\": 300.0, \"p50\": 100.1, \"p95\": 1000.0, \"p99\": 1000.0, "
            "\"p999\": 1000.0, \"max\": 1000.0}, "
            "\"lateness_us\": {\"p50\": 30.0, \"p99\": 50.0, \"max\": 50.0}, "
            "\"failures\": {\"kafka server: six\": 1, \"run out:\\n\\t* a\\n\\t* b\\n\": 1}}\n");
  // Without a target the rate object stays, with 0 as its target, while the lateness object is
  // left out whole, so a reader must treat that key as optional.
  std::string untargeted = summaryJson(sample(0));
  EXPECT_NE(untargeted.find("\"rate\": {\"target\": 0.000, "), std::string::npos);
  EXPECT_EQ(untargeted.find("lateness_us"), std::string::npos);
}

TEST(LoadSummary, JsonStringsEscapeControlsAndKeepOnlyValidUtf8) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r", R"("\n\t\r")"},
      {std::string_view("\x01\x1f\x7f\0", 4), R"("\u0001\u001f\u007f\u0000")"},
      {"图书 µs", "\"图书 µs\""},
      {"\xff", R"("\ufffd")"},
      {"a\xe5\x9b", R"("a\ufffd\ufffd")"},           // a cut-off sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},             // overlong "/"
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},   // a surrogate
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // beyond the first plane
  };
  for (const Case& c : cases)
    EXPECT_EQ(jsonString(c.text), c.json) << c.json;
}

TEST(LoadSummary, ProgressLineGivesTheIntervalsRateAndLatency) {
  LatencyHistogram interval;
  for (uint64_t micros : {400, 400, 900})
    interval.record(micros * 1000);
  ProgressReport report{.elapsed = 5s,
                        .finished = 1200,
                        .failed = 3,
                        .interval = 2s,
                        .intervalFinished = 480,
                        .intervalLatency = &interval};
  // Of three values the second is the median and the third the p99; both print as bucket middles,
  // 400.4 and 899.1, while the maximum stays exact at 900.0.
  EXPECT_EQ(progressMessage(report),
            "5.0s: 1200 sent, 3 failed, 240.0 msgs/s, latency µs p50 400.4 p99 899.1 max 900.0");
}

}  // namespace
}  // namespace op::lines
