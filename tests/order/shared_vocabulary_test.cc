// One vocabulary read by several threads at once, each drawing from its own source.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "generated_vocabularies.h"
#include "order/random_order.h"

namespace op {
namespace {

constexpr int kThreads = 4;
constexpr int kLines = 2000;

// 1798761599 is 2026-12-31 23:59:59 UTC. The time never moves, so the clock cannot make a line
// differ between the expected run and the threaded one.
std::chrono::system_clock::time_point fixedNow() {
  return std::chrono::system_clock::from_time_t(1798761599);
}

std::vector<std::string> linesFor(const OrderVocabulary& vocabulary, uint64_t seed) {
  // One source serves all the lines of a call, so each line depends on the draws of the lines
  // before it as well as on the seed.
  RandomSource source(seed);
  std::vector<std::string> lines(kLines);
  for (std::string& line : lines)
    randomOrderInto(vocabulary, line, fixedNow, &source);
  return lines;
}

TEST(SharedVocabulary, ThreadsWithTheirOwnSourcesGetTheLinesOfTheirSeeds) {
  config cfg = test::generatedVocabulary(4096, test::Names::Shared);
  const OrderVocabulary vocabulary(cfg);
  // Filled before a thread starts, with seeds 100 to 103, as the reference for the concurrent
  // runs.
  std::vector<std::vector<std::string>> expected;
  for (int t = 0; t < kThreads; ++t)
    expected.push_back(linesFor(vocabulary, 100 + t));

  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  // Each thread writes its own element of the presized vector, so no lock is needed. t is captured
  // by value because the loop changes it.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { got[t] = linesFor(vocabulary, 100 + t); });
  for (std::thread& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(got[t], expected[t]) << "thread " << t;
}

TEST(SharedVocabulary, ThreadsMayShareTheProcessWideSource) {
  config cfg = test::generatedVocabulary(256, test::Names::Distinct);
  const OrderVocabulary vocabulary(cfg);
  std::vector<int> sixFields(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string line;
      for (int i = 0; i < kLines; ++i) {
        randomOrderInto(vocabulary, line, fixedNow);
        // Five tabs separate six fields.
        sixFields[t] += std::count(line.begin(), line.end(), '\t') == 5 ? 1 : 0;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(sixFields, std::vector<int>(kThreads, kLines));
}

}  // namespace
}  // namespace op
