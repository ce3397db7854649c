// lines_preview_bench: how many order lines per second the preview writes to /dev/null on one
// thread (the goal: at least 1,000,000 with the example configuration), and what bounds it.
//   BM_PreviewExample         writePreview with config.toml.example (4 categories), as
//                             `order-lines -n N` runs it;
//   BM_PreviewCategories/N    the same with N category entries of 5 items each;
//   BM_GeneratorCategories/N  the producer's generator alone, no output: the rest is writing;
//   BM_FiveDraws              the five draws of a line from the process-wide generator alone.
// Run: build/bench/lines_preview_bench (pin it to one core with taskset -c 0).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "common/random_source.h"
#include "config/decode_config.h"
#include "lines/preview.h"
#include "order/random_order.h"

namespace {

constexpr uint64_t kBatch = 100'000;      // lines per iteration of the example's preview
constexpr uint64_t kSmallBatch = 10'000;  // ... and of the previews with many categories

op::config exampleConfig() {
  std::ifstream in(CONFIG_EXAMPLE_PATH, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  auto cfg = op::decodeConfig(bytes);
  if (!cfg) {
    std::fprintf(stderr, "%s: %s\n", CONFIG_EXAMPLE_PATH, cfg.error().text.c_str());
    std::abort();
  }
  return *cfg;
}

op::config categories(int64_t count) {
  op::config cfg;
  for (int64_t i = 0; i < count; ++i) {
    op::CategoryEntry entry;
    entry.Name = "类别" + std::to_string(i);
    for (int item = 0; item < 5; ++item)
      entry.Items.push_back("商品" + std::to_string(item));
    cfg.Order.Categories.push_back(std::move(entry));
  }
  return cfg;
}

int devNull() {
  static int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

void preview(benchmark::State& state, const op::config& cfg, uint64_t batch) {
  op::seedRandomSource(1);
  for (auto _ : state) {
    if (!op::lines::writePreview(cfg, batch, devNull())) state.SkipWithError("write failed");
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations() * batch),
                                                 benchmark::Counter::kIsRate);
}

void BM_PreviewExample(benchmark::State& state) {
  preview(state, exampleConfig(), kBatch);
}
BENCHMARK(BM_PreviewExample)->Unit(benchmark::kMillisecond);

void BM_PreviewCategories(benchmark::State& state) {
  preview(state, categories(state.range(0)), kSmallBatch);
}
BENCHMARK(BM_PreviewCategories)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->Arg(65)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);

void BM_GeneratorCategories(benchmark::State& state) {
  op::config cfg = categories(state.range(0));
  op::seedRandomSource(1);
  std::string line;
  for (auto _ : state) {
    op::randomOrderInto(cfg, line);
    benchmark::DoNotOptimize(line.data());
  }
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GeneratorCategories)->Arg(4)->Arg(64)->Arg(65)->Arg(1024);

void BM_FiveDraws(benchmark::State& state) {
  op::seedRandomSource(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(op::uniform(4));
    benchmark::DoNotOptimize(op::uniform(5));
    benchmark::DoNotOptimize(op::uniform(10));
    benchmark::DoNotOptimize(op::uniform(5));
    benchmark::DoNotOptimize(op::uniform(2));
  }
}
BENCHMARK(BM_FiveDraws);

}  // namespace

BENCHMARK_MAIN();
