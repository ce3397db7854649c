// Decoding throughput and peak heap of our configuration decoder against toml++.
//
// Documents of our config shape (a kafka table, an order table with scores and flags, and
// thousands of [[order.categories]] entries of 20 items each) are generated at 1 MB and 20 MB.
// Each benchmark reports MB/s (bytes processed) and, from one extra untimed decode, the peak heap
// in use while decoding: bytes requested through the global operator new, counted by the
// replacement below (usable size of each block), minus what was in use before. The decoded result
// is alive at the peak. Only that extra decode is counted; the timed loop runs uncounted.
//   decodeConfig         our decoder: bytes to the config record
//   parseDocument        our decoder: bytes to its document tree only (no record)
//   TomlPlusPlusParse    toml++: bytes to its document tree
//   TomlPlusPlusToConfig toml++: bytes to its tree, then the same record filled from the tree

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <toml++/toml.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/decode_config.h"
#include "config/toml/parser.h"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<long long> gInUse{0};
std::atomic<long long> gPeak{0};

void* allocate(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  if (gCounting.load(std::memory_order_relaxed)) {
    long long now = gInUse.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) +
                    static_cast<long long>(malloc_usable_size(p));
    long long peak = gPeak.load(std::memory_order_relaxed);
    while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
  }
  return p;
}

void release(void* p) {
  if (!p) return;
  if (gCounting.load(std::memory_order_relaxed)) {
    gInUse.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  }
  std::free(p);
}

}  // namespace

void* operator new(size_t size) {
  return allocate(size);
}
void* operator new[](size_t size) {
  return allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, size_t) noexcept {
  release(p);
}
void operator delete[](void* p, size_t) noexcept {
  release(p);
}

namespace {

constexpr size_t kMiB = 1024 * 1024;

// A config of our shape of at least targetBytes. Deterministic; names and items mix ASCII with
// multi-byte text, a few basic strings carry escapes and some keys are quoted.
std::string generateConfig(size_t targetBytes) {
  std::string doc =
      "# generated benchmark configuration\n"
      "[kafka]\n"
      "brokers = [\"localhost:9092\", \"kafka-2:9092\", \"kafka-3:9092\"]\n"
      "topic = \"orders\"\n"
      "send_interval = \"1s\"\n"
      "retry_max = 3\n"
      "retry_backoff_ms = 100\n"
      "version = \"0.10.0\"\n"
      "\n"
      "[order]\n"
      "scores = [60, 70, 80, 90, 100]\n"
      "valids = [\"Y\", \"N\"]\n";
  static constexpr const char* kWords[] = {"手机", "笔记本电脑", "coffee", "tea",  "图书",
                                           "编程", "jacket",     "shoes",  "坚果", "漫画"};
  char buffer[64];
  for (size_t entry = 0; doc.size() < targetBytes; ++entry) {
    std::snprintf(buffer, sizeof buffer, "%06zu", entry);
    doc += "\n[[order.categories]]\n";
    doc += entry % 7 == 0 ? "\"name\" = \"" : "name = \"";
    doc += kWords[entry % 10];
    doc += '-';
    doc += buffer;
    doc += "\"\nitems = [";
    for (int item = 0; item < 20; ++item) {
      if (item) doc += ", ";
      if (item % 5 == 4) {
        doc += '\'';
        doc += kWords[(entry + item) % 10];
        doc += "-lit'";
      } else {
        doc += '"';
        doc += kWords[(entry + item) % 10];
        doc += item % 9 == 8 ? "\\t" : "-";
        doc += std::to_string(item);
        doc += '"';
      }
    }
    doc += "]\n";
  }
  return doc;
}

const std::string& document(size_t mib) {
  static const std::string one = generateConfig(1 * kMiB);
  static const std::string twenty = generateConfig(20 * kMiB);
  return mib == 1 ? one : twenty;
}

std::vector<std::string> stringsOf(const toml::node* node) {
  std::vector<std::string> out;
  if (const toml::array* array = node ? node->as_array() : nullptr) {
    out.reserve(array->size());
    for (const toml::node& element : *array)
      out.emplace_back(element.value_or(std::string_view{}));
  }
  return out;
}

// The record as a toml++ user would fill it (exact keys only).
op::config toConfig(const toml::table& root) {
  op::config cfg;
  if (const toml::table* kafka = root["kafka"].as_table()) {
    cfg.Kafka.Brokers = stringsOf(kafka->get("brokers"));
    cfg.Kafka.Topic = (*kafka)["topic"].value_or(std::string{});
    cfg.Kafka.SendInterval = (*kafka)["send_interval"].value_or(std::string{});
    cfg.Kafka.RetryMax = (*kafka)["retry_max"].value_or(int64_t{0});
    cfg.Kafka.RetryBackoffMs = (*kafka)["retry_backoff_ms"].value_or(int64_t{0});
    cfg.Kafka.Version = (*kafka)["version"].value_or(std::string{});
  }
  if (const toml::table* order = root["order"].as_table()) {
    if (const toml::array* categories = (*order)["categories"].as_array()) {
      cfg.Order.Categories.reserve(categories->size());
      for (const toml::node& entry : *categories) {
        const toml::table* table = entry.as_table();
        if (!table) continue;
        cfg.Order.Categories.push_back(
            {(*table)["name"].value_or(std::string{}), stringsOf(table->get("items"))});
      }
    }
    if (const toml::array* scores = (*order)["scores"].as_array()) {
      for (const toml::node& s : *scores)
        cfg.Order.Scores.push_back(s.value_or(int64_t{0}));
    }
    cfg.Order.Valids = stringsOf(order->get("valids"));
  }
  return cfg;
}

// Decodes the document of state.range(0) MiB once with the heap counted, then in the timed
// loop. decode returns an empty text on success, else why it failed.
template <typename Decode>
void measure(benchmark::State& state, Decode decode) {
  const std::string& doc = document(state.range(0));
  gPeak.store(gInUse.load());
  long long before = gInUse.load();
  gCounting.store(true);
  std::string failure = decode(doc);
  gCounting.store(false);
  long long peak = gPeak.load() - before;
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / kMiB;
  state.counters["peak_per_file_byte"] = static_cast<double>(peak) / doc.size();
  state.counters["file_MB"] = static_cast<double>(doc.size()) / kMiB;
  for (auto _ : state)
    decode(doc);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_decodeConfig(benchmark::State& state) {
  measure(state, [](std::string_view bytes) -> std::string {
    auto cfg = op::decodeConfig(bytes);
    benchmark::DoNotOptimize(cfg);
    if (!cfg) return "decodeConfig failed: " + cfg.error().text;
    return cfg->Order.Categories.empty() ? "decodeConfig found no categories" : "";
  });
}

void BM_parseDocument(benchmark::State& state) {
  measure(state, [](std::string_view bytes) -> std::string {
    auto doc = op::toml::parseDocument(bytes);
    benchmark::DoNotOptimize(doc);
    if (!doc) return "parseDocument failed: " + doc.error().text;
    return doc->find(doc->root(), "order") ? "" : "parseDocument found no order table";
  });
}

void BM_TomlPlusPlusParse(benchmark::State& state) {
  measure(state, [](std::string_view bytes) -> std::string {
    toml::table root = toml::parse(bytes);
    benchmark::DoNotOptimize(root);
    return root.empty() ? "toml++ found nothing" : "";
  });
}

void BM_TomlPlusPlusToConfig(benchmark::State& state) {
  measure(state, [](std::string_view bytes) -> std::string {
    op::config cfg = toConfig(toml::parse(bytes));
    benchmark::DoNotOptimize(cfg);
    return cfg.Order.Categories.empty() ? "toml++ found no categories" : "";
  });
}

// The argument is the document size in MiB.
BENCHMARK(BM_decodeConfig)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parseDocument)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TomlPlusPlusParse)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TomlPlusPlusToConfig)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
