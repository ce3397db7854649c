// producer_send_bench: what our producer adds to one acknowledged message.
//   BM_ProducerSend  kafkaProducer::send of one order line (protocol 0.10.0.0, as the program
//                    runs): partition choice, leader, encoding, request and answer included;
//   BM_RawRoundTrip  the same produce request, encoded once, written to a bare TCP socket and
//                    its answer read, with nothing else;
//   BM_Interleaved   one of each per iteration, timed apart, so that both meet the same load.
// All talk to the same in-process test broker (recording off). After the run the program prints
// the ratio of the interleaved pair's times (mean and median) and the added share; the goal is an
// added share below 10%.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kafka/producer.h"
#include "kafka/wire/frame.h"
#include "kafka/wire/messages.h"
#include "kafka/wire/records.h"
#include "test-broker/test_broker.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTopic = "orders";
constexpr std::string_view kValue = "图书\t编程\t3\t2026-12-31\t90\tY";

op::test::TestCluster& cluster() {
  static std::unique_ptr<op::test::TestCluster> c = [] {
    op::test::ClusterOptions o;
    o.topics = {{std::string(kTopic), 1}};
    o.recordRequests = false;
    o.keepMessages = false;
    std::string error;
    auto started = op::test::TestCluster::start(std::move(o), &error);
    if (!started) {
      std::fprintf(stderr, "test broker: %s\n", error.c_str());
      std::exit(1);
    }
    return started;
  }();
  return *c;
}

// Latencies of one benchmark run.
class Latencies {
 public:
  Latencies() { ns_.reserve(1 << 20); }
  template <typename F>
  bool time(F&& f) {
    auto start = Clock::now();
    bool ok = f();
    ns_.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    return ok;
  }
  // Sets p50/p99 (microseconds) under `prefix`, and messages per second without one; keeps the
  // mean and the median.
  void report(benchmark::State& state, const std::string& prefix) {
    if (ns_.empty()) return;
    double total = 0;
    for (double v : ns_)
      total += v;
    std::sort(ns_.begin(), ns_.end());
    mean = total / static_cast<double>(ns_.size());
    median = ns_[ns_.size() / 2];
    state.counters[prefix + "p50_us"] = median / 1000;
    state.counters[prefix + "p99_us"] = ns_[std::min(ns_.size() - 1, ns_.size() * 99 / 100)] / 1000;
    // A rate only where the iterations hold nothing else.
    if (prefix.empty()) {
      state.counters["msgs_per_s"] =
          benchmark::Counter(static_cast<double>(ns_.size()), benchmark::Counter::kIsRate);
    }
  }
  double mean = 0, median = 0;

 private:
  std::vector<double> ns_;
};

// Our producer, opened as the program opens it.
class ProducerClient {
 public:
  ProducerClient() {
    op::kafka::producerSettings settings;
    settings.ReturnSuccesses = true;
    settings.Version = op::kafka::kV0_10_0_0;
    settings.RetryMax = 0;
    settings.RetryBackoff = {};
    auto opened = op::kafka::openProducer(cluster().addresses(), settings);
    if (!opened) {
      error = opened.error().text;
      return;
    }
    producer_ = std::move(*opened);
    send();  // connection opened, leader known
  }
  ~ProducerClient() {
    if (producer_) producer_->close();
  }
  bool send() {
    auto r = producer_->send(kTopic, kValue);
    if (!r) error = r.error().text;
    return r.has_value();
  }
  std::string error;

 private:
  std::unique_ptr<op::kafka::kafkaProducer> producer_;
};

// A bare blocking socket that writes one pre-encoded produce request and reads its answer.
class RawClient {
 public:
  RawClient() {
    namespace wire = op::kafka::wire;
    std::vector<uint8_t> records;
    wire::appendMessageSet(records, 1, 1'798'675'200'000, kValue);
    wire::ProduceRequest request;
    request.topic = kTopic;
    request.partition = 0;
    request.records = records;
    wire::beginRequest(frame_, wire::ApiKey::Produce, 2, 1, "order-producer");
    wire::encodeProduceRequest(frame_, request, 2);
    wire::finishRequest(frame_);

    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(cluster().broker(0).port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      error = "connect failed";
    }
  }
  ~RawClient() { ::close(fd_); }
  bool roundTrip() {
    bool ok = ::write(fd_, frame_.data(), frame_.size()) == static_cast<ssize_t>(frame_.size());
    uint8_t size[4];
    ok = ok && readFull(size, 4);
    uint32_t n = (uint32_t{size[0]} << 24) | (uint32_t{size[1]} << 16) | (uint32_t{size[2]} << 8) |
                 uint32_t{size[3]};
    ok = ok && n <= sizeof answer_ && readFull(answer_, n);
    if (!ok) error = "raw round trip failed";
    return ok;
  }
  std::string error;

 private:
  bool readFull(uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t got = ::read(fd_, p, n);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  int fd_ = -1;
  std::vector<uint8_t> frame_;
  uint8_t answer_[1024];
};

Latencies gOurs, gRaw;  // of the interleaved run, for the ratio

void BM_ProducerSend(benchmark::State& state) {
  ProducerClient ours;
  if (!ours.error.empty()) return state.SkipWithError(ours.error.c_str());
  Latencies lat;
  for (auto _ : state) {
    if (!lat.time([&] { return ours.send(); })) return state.SkipWithError(ours.error.c_str());
  }
  lat.report(state, "");
}

void BM_RawRoundTrip(benchmark::State& state) {
  RawClient raw;
  if (!raw.error.empty()) return state.SkipWithError(raw.error.c_str());
  Latencies lat;
  for (auto _ : state) {
    if (!lat.time([&] { return raw.roundTrip(); })) return state.SkipWithError(raw.error.c_str());
  }
  lat.report(state, "");
}

void BM_Interleaved(benchmark::State& state) {
  ProducerClient ours;
  RawClient raw;
  if (!ours.error.empty()) return state.SkipWithError(ours.error.c_str());
  if (!raw.error.empty()) return state.SkipWithError(raw.error.c_str());
  Latencies oursLat, rawLat;
  for (auto _ : state) {
    if (!rawLat.time([&] { return raw.roundTrip(); })) {
      return state.SkipWithError(raw.error.c_str());
    }
    if (!oursLat.time([&] { return ours.send(); })) {
      return state.SkipWithError(ours.error.c_str());
    }
  }
  oursLat.report(state, "send_");
  rawLat.report(state, "raw_");
  gOurs = std::move(oursLat);
  gRaw = std::move(rawLat);
}

BENCHMARK(BM_RawRoundTrip)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ProducerSend)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Interleaved)->MinTime(4.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The median resists the scheduling noise of a busy machine better than the mean.
  auto ratio = [](const char* what, double ours, double raw) {
    if (ours <= 0 || raw <= 0) return;
    std::printf(
        "send / raw round trip (interleaved, %s): %.0f ns / %.0f ns = %.3f (added %.1f%%, goal "
        "< 10%%)\n",
        what, ours, raw, ours / raw, (ours / raw - 1) * 100);
  };
  ratio("mean", gOurs.mean, gRaw.mean);
  ratio("median", gOurs.median, gRaw.median);
  return 0;
}
