// secured_send_bench: what TLS and SASL cost our producer, side by side in one run against the
// in-process test broker (one partition, recording off):
//   BM_Send/<protocol>   one acknowledged send of an order line on an open producer (PLAINTEXT,
//                        SSL, SASL_SSL with SCRAM-SHA-512; protocol version 2.8.0);
//   BM_Open/<protocol>   opening a producer (dial, TLS handshake, authentication, the metadata
//                        of all topics) and closing it: the time from start to the first send.
// The sends interleave the protocols per iteration round (one benchmark each, run in turn), and
// the program prints each protocol's rate as a ratio to PLAINTEXT's after the run.
// The certificates come from the test CA (python3-cryptography), made at start.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "kafka/producer.h"
#include "test-broker/test_broker.h"

namespace {

using op::kafka::SecurityProtocol;

const char* const kNames[] = {"PLAINTEXT", "SSL", "SASL_SSL"};
std::string caDir;
std::map<int, double> rates;  // protocol index: msgs/s

op::test::TestCluster& cluster() {
  static std::unique_ptr<op::test::TestCluster> c = [] {
    caDir = (std::filesystem::temp_directory_path() / ("op-bench-ca-" + std::to_string(::getpid())))
                .string();
    std::string command = "/usr/bin/python3 " OP_TEST_CA_SCRIPT " " + caDir + " >/dev/null";
    if (std::system(command.c_str()) != 0) std::exit(1);
    op::test::ClusterOptions o;
    o.topics = {{"orders", 1}};
    o.recordRequests = false;
    o.keepMessages = false;
    for (auto [name, protocol] : {std::pair{"SSL", op::test::SecurityProtocol::Ssl},
                                  std::pair{"SASL_SSL", op::test::SecurityProtocol::SaslSsl}}) {
      op::test::ListenerOptions l;
      l.name = name;
      l.protocol = protocol;
      l.certFile = caDir + "/server.pem";
      l.keyFile = caDir + "/server.key";
      l.users = {{"alice", "alice-secret"}};
      o.listeners.push_back(l);
    }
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

std::unique_ptr<op::kafka::kafkaProducer> open(int protocol) {
  op::kafka::producerSettings s;
  s.ReturnSuccesses = true;
  s.Version = {2, 8, 0, 0};
  s.RetryMax = 0;
  s.MetadataRefreshFrequency = {};
  s.Security.protocol = protocol == 0   ? SecurityProtocol::Plaintext
                        : protocol == 1 ? SecurityProtocol::Ssl
                                        : SecurityProtocol::SaslSsl;
  s.Security.tls.caFile = caDir + "/ca.pem";
  s.Security.sasl = {op::kafka::SaslMechanism::ScramSha512, "alice", op::Secret("alice-secret")};
  std::string address =
      protocol == 0 ? cluster().broker(0).address() : cluster().broker(0).address(kNames[protocol]);
  auto opened = op::kafka::openProducer({address}, s);
  if (!opened) {
    std::fprintf(stderr, "%s: %s\n", kNames[protocol], opened.error().text.c_str());
    std::exit(1);
  }
  return std::move(*opened);
}

void BM_Send(benchmark::State& state) {
  const int protocol = static_cast<int>(state.range(0));
  cluster();
  auto producer = open(protocol);
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!producer->send("orders", "图书\t编程\t3\t2026-12-31\t90\tY")) {
      state.SkipWithError("send failed");
      break;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  producer->close();
  state.SetLabel(kNames[protocol]);
  state.counters["msgs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  rates[protocol] = static_cast<double>(state.iterations()) / seconds;
}

void BM_Open(benchmark::State& state) {
  const int protocol = static_cast<int>(state.range(0));
  cluster();
  for (auto _ : state) {
    auto producer = open(protocol);
    producer->close();
  }
  state.SetLabel(kNames[protocol]);
}

BENCHMARK(BM_Send)->DenseRange(0, 2)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Open)->DenseRange(0, 2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int p = 1; p < 3; ++p) {
    if (rates.count(0) && rates.count(p))
      std::printf("%s/PLAINTEXT msgs/s ratio: %.3f\n", kNames[p], rates[p] / rates[0]);
  }
  std::error_code ignored;
  if (!caDir.empty()) std::filesystem::remove_all(caDir, ignored);
  return 0;
}
