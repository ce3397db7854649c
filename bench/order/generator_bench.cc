// order_generator_bench: the generator's lines per second by the size of the vocabulary, on one
// thread, from the process-wide source as both programs draw.
//   BM_Generator/E/S     randomOrderInto over E category entries of 5 items each; S = 0: every
//                        entry its own name, S = 4: the entries share 4 names;
//   BM_FiveDraws, BM_ClockRead  the parts of a line that no vocabulary changes;
//   BM_BuildVocabulary/E what building the vocabulary adds to the start-up;
//   BM_SideBySide/B      every one of those vocabularies in turn, a batch of B lines each per
//                        iteration, timed apart, so that all meet the same machine load. With
//                        B = 20,000 a large vocabulary's batch starts with little of it in the
//                        caches (the other batches and the machine's other work evict it), so
//                        that figure shows the cost of a cold vocabulary; B = 500,000 is the
//                        steady rate.
// After the run the program prints each vocabulary's rate in the side-by-side runs and its ratio
// to the rate at 1 entry; the goal is a ratio of at least 0.5 at 16,384 entries.
// Run: build/bench/order_generator_bench (pin it to one core with taskset -c N).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/random_source.h"
#include "order/order_vocabulary.h"
#include "order/random_order.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kItemsPerEntry = 5;

// A record and the vocabulary over it, built once.
struct Vocabulary {
  size_t entries;
  size_t sharedNames;  // 0: distinct names
  op::config cfg;
  std::unique_ptr<op::OrderVocabulary> vocabulary;
  std::map<int64_t, std::pair<double, uint64_t>> sideBySide;  // batch: seconds, lines
};

std::unique_ptr<Vocabulary> build(size_t entries, size_t sharedNames) {
  auto v = std::make_unique<Vocabulary>();
  v->entries = entries;
  v->sharedNames = sharedNames;
  for (size_t i = 0; i < entries; ++i) {
    op::CategoryEntry entry;
    entry.Name = std::string("类别").append(std::to_string(sharedNames == 0 ? i : i % sharedNames));
    for (size_t item = 0; item < kItemsPerEntry; ++item)
      entry.Items.push_back(std::string("商品").append(std::to_string(item)));
    v->cfg.Order.Categories.push_back(std::move(entry));
  }
  v->vocabulary = std::make_unique<op::OrderVocabulary>(v->cfg);
  return v;
}

std::vector<std::unique_ptr<Vocabulary>>& vocabularies() {
  static std::vector<std::unique_ptr<Vocabulary>> all = [] {
    std::vector<std::unique_ptr<Vocabulary>> v;
    v.push_back(build(1, 0));
    for (size_t entries : {16, 64, 65, 1024, 16384}) {
      v.push_back(build(entries, 0));
      v.push_back(build(entries, 4));
    }
    return v;
  }();
  return all;
}

const Vocabulary& find(size_t entries, size_t sharedNames) {
  for (const auto& v : vocabularies()) {
    if (v->entries == entries && v->sharedNames == sharedNames) return *v;
  }
  std::fprintf(stderr, "no vocabulary of %zu entries and %zu names\n", entries, sharedNames);
  std::abort();
}

void BM_Generator(benchmark::State& state) {
  const Vocabulary& v =
      find(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  op::seedRandomSource(1);
  std::string line;
  for (auto _ : state) {
    op::randomOrderInto(*v.vocabulary, line);
    benchmark::DoNotOptimize(line.data());
  }
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Generator)
    ->ArgNames({"entries", "names"})
    ->Args({1, 0})
    ->ArgsProduct({{16, 64, 65, 1024, 16384}, {0, 4}});

// The start-up's share: building the vocabulary from a loaded record of E entries.
void BM_BuildVocabulary(benchmark::State& state) {
  const Vocabulary& v = find(static_cast<size_t>(state.range(0)), 0);
  for (auto _ : state) {
    op::OrderVocabulary built(v.cfg);
    benchmark::DoNotOptimize(built.categoryCount());
  }
  state.counters["entries"] = static_cast<double>(v.entries);
}
BENCHMARK(BM_BuildVocabulary)->Arg(64)->Arg(65)->Arg(16384)->Unit(benchmark::kMicrosecond);

// The parts of a line that do not depend on the vocabulary, for its profile: the five draws
// from the process-wide source, and the clock read that each line makes.
void BM_FiveDraws(benchmark::State& state) {
  op::seedRandomSource(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(op::uniform(1));
    benchmark::DoNotOptimize(op::uniform(5));
    benchmark::DoNotOptimize(op::uniform(10));
    benchmark::DoNotOptimize(op::uniform(3));
    benchmark::DoNotOptimize(op::uniform(2));
  }
}
BENCHMARK(BM_FiveDraws);

void BM_ClockRead(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(std::chrono::system_clock::now());
}
BENCHMARK(BM_ClockRead);

void BM_SideBySide(benchmark::State& state) {
  const int64_t batch = state.range(0);
  op::seedRandomSource(1);
  std::string line;
  for (auto& v : vocabularies())
    v->sideBySide[batch] = {0.0, 0};
  for (auto _ : state) {
    for (auto& v : vocabularies()) {
      auto start = Clock::now();
      for (int64_t i = 0; i < batch; ++i) {
        op::randomOrderInto(*v->vocabulary, line);
        benchmark::DoNotOptimize(line.data());
      }
      auto& [seconds, lines] = v->sideBySide[batch];
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
      lines += static_cast<uint64_t>(batch);
    }
  }
}
BENCHMARK(BM_SideBySide)->Arg(20'000)->Arg(500'000)->Unit(benchmark::kMillisecond)->MinTime(3.0);

double rate(const Vocabulary& v, int64_t batch) {
  auto [seconds, lines] = v.sideBySide.at(batch);
  return static_cast<double>(lines) / seconds;
}

void printRatios() {
  const Vocabulary& one = find(1, 0);
  for (const auto& [batch, figures] : one.sideBySide) {
    if (figures.second == 0) continue;
    double base = rate(one, batch);
    std::printf("\nSide by side, %lld lines per vocabulary and round:\n",
                static_cast<long long>(batch));
    std::printf("%8s  %-9s  %12s  %s\n", "entries", "names", "lines/s", "ratio to 1 entry");
    for (const auto& v : vocabularies()) {
      std::printf("%8zu  %-9s  %12.0f  %.3f\n", v->entries,
                  v->sharedNames == 0 ? "distinct" : "4 shared", rate(*v, batch),
                  rate(*v, batch) / base);
    }
    for (size_t names : {size_t{0}, size_t{4}}) {
      double ratio = rate(find(16384, names), batch) / base;
      std::printf("goal, 16384 entries (%s) at least 0.5x the rate at 1 entry: %.3f, %s\n",
                  names == 0 ? "distinct" : "4 shared", ratio, ratio >= 0.5 ? "met" : "NOT met");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printRatios();
  return 0;
}
