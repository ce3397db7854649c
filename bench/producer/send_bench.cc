// producer_send_bench: what our producer adds to one acknowledged message.
//   BM_ProducerSend  kafkaProducer::send of one order line (protocol 0.10.0.0, as the program
//                    runs), partition choice, leader, encoding, request and answer included;
//   BM_RawRoundTrip  the same produce request, encoded once, written to a bare TCP socket and
//                    its answer read, with nothing else.
// Both talk to the same in-process test broker (recording off). After the run the program prints
// the ratios of the two mean and median times and the added share; the goal is an added share
// below 10%.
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
#include "test_broker.h"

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

// Mean and median nanoseconds per iteration of each benchmark's last run, for the ratios.
struct Figures {
  double mean = 0, median = 0;
};
Figures gProducer, gRaw;

// Sets p50/p99 (microseconds) and returns the mean and the median in nanoseconds.
Figures reportLatency(benchmark::State& state, std::vector<double>& ns) {
  if (ns.empty()) return {};
  double total = 0;
  for (double v : ns)
    total += v;
  std::sort(ns.begin(), ns.end());
  double median = ns[ns.size() / 2];
  state.counters["p50_us"] = median / 1000;
  state.counters["p99_us"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1000;
  state.counters["msgs_per_s"] =
      benchmark::Counter(static_cast<double>(ns.size()), benchmark::Counter::kIsRate);
  return {total / static_cast<double>(ns.size()), median};
}

void BM_ProducerSend(benchmark::State& state) {
  op::kafka::producerSettings settings;
  settings.ReturnSuccesses = true;
  settings.Version = op::kafka::kV0_10_0_0;
  settings.RetryMax = 0;
  settings.RetryBackoff = {};
  auto opened = op::kafka::openProducer(cluster().addresses(), settings);
  if (!opened) {
    state.SkipWithError(opened.error().text.c_str());
    return;
  }
  auto& producer = **opened;
  benchmark::DoNotOptimize(producer.send(kTopic, kValue));  // connection opened, leader known
  std::vector<double> ns;
  ns.reserve(1 << 20);
  for (auto _ : state) {
    auto start = Clock::now();
    auto r = producer.send(kTopic, kValue);
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    if (r.error) {
      state.SkipWithError(r.error->text.c_str());
      break;
    }
  }
  gProducer = reportLatency(state, ns);
  producer.close();
}

bool readFull(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

void BM_RawRoundTrip(benchmark::State& state) {
  namespace wire = op::kafka::wire;
  std::vector<uint8_t> records;
  wire::appendMessageSet(records, 1, 1'798'675'200'000, kValue);
  wire::ProduceRequest request;
  request.topic = kTopic;
  request.partition = 0;
  request.records = records;
  std::vector<uint8_t> frame;
  wire::beginRequest(frame, wire::ApiKey::Produce, 2, 1, "order-producer");
  wire::encodeProduceRequest(frame, request, 2);
  wire::finishRequest(frame);

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(cluster().broker(0).port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    state.SkipWithError("connect failed");
    ::close(fd);
    return;
  }
  std::vector<uint8_t> answer(1024);
  std::vector<double> ns;
  ns.reserve(1 << 20);
  for (auto _ : state) {
    auto start = Clock::now();
    bool ok = ::write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
    uint8_t size[4];
    ok = ok && readFull(fd, size, 4);
    uint32_t n = (uint32_t{size[0]} << 24) | (uint32_t{size[1]} << 16) | (uint32_t{size[2]} << 8) |
                 uint32_t{size[3]};
    ok = ok && n <= answer.size() && readFull(fd, answer.data(), n);
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    if (!ok) {
      state.SkipWithError("raw round trip failed");
      break;
    }
  }
  gRaw = reportLatency(state, ns);
  ::close(fd);
}

BENCHMARK(BM_RawRoundTrip)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ProducerSend)->MinTime(2.0)->UseRealTime();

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
        "send / raw round trip (%s): %.0f ns / %.0f ns = %.3f (added %.1f%%, goal < 10%%)\n", what,
        ours, raw, ours / raw, (ours / raw - 1) * 100);
  };
  ratio("mean", gProducer.mean, gRaw.mean);
  ratio("median", gProducer.median, gRaw.median);
  return 0;
}
