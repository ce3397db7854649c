// The floor: the least a synchronous producer can do per message. One Produce request per
// partition is encoded once; then, on one TCP connection with Nagle off, each message is one
// write of that request (only the correlation id changes) and the read of its response.
//
// Usage: bench-floor --broker HOST:PORT --topic T [--partitions P] [--count N] [--warmup W]
//                    [--value TEXT] [--log-file PATH]
// Partitions are used in turn (0, 1, .. P-1). --log-file adds the one syscall per message that
// order-producer has on top of the floor, so that the rest of the gap is its own work:
//   --log-file PATH  append one log line of about 100 bytes per message to PATH with write(2)
// Prints one line:
//   result msgs=N seconds=S rate=R p50_us=X p99_us=Y hwm_kib=K first_us=F
// (F: the first round trip, the only one on a connection that the broker has not served yet)
// and exits 1 with a message on any failure (connection, short response, error code).
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/latency_histogram.h"
#include "e2e/process_probe.h"
#include "e2e/produce_request.h"

namespace {

struct Options {
  std::string host = "127.0.0.1";
  std::string port = "9092";
  std::string topic = "bench";
  int partitions = 1;
  long count = 10000;
  long warmup = 200;
  std::string value = "图书\t编程\t3\t2026-12-31\t90\tY";
  std::string logFile;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-floor: %s\n", what.c_str());
  std::exit(1);
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i + 1 >= argc) fail("missing value after " + std::string(a));
    std::string v = argv[++i];
    if (a == "--broker") {
      auto colon = v.rfind(':');
      if (colon == std::string::npos) fail("--broker wants HOST:PORT");
      o.host = v.substr(0, colon);
      o.port = v.substr(colon + 1);
    } else if (a == "--topic") {
      o.topic = v;
    } else if (a == "--partitions") {
      o.partitions = std::atoi(v.c_str());
    } else if (a == "--count") {
      o.count = std::atol(v.c_str());
    } else if (a == "--warmup") {
      o.warmup = std::atol(v.c_str());
    } else if (a == "--value") {
      o.value = v;
    } else if (a == "--log-file") {
      o.logFile = v;
    } else {
      fail("unknown option " + std::string(a));
    }
  }
  if (o.partitions < 1 || o.count < 1 || o.warmup < 0)
    fail("bad --partitions, --count or --warmup");
  return o;
}

int connectTo(const Options& o) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(o.host.c_str(), o.port.c_str(), &hints, &found); rc != 0) {
    fail(std::string("resolve: ") + gai_strerror(rc));
  }
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) fail("connect: " + std::string(std::strerror(errno)));
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void writeAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) fail("write: " + std::string(std::strerror(errno)));
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Reads one response frame into `buf` with as few reads as the kernel allows (the first read asks
// for a whole buffer, which normally holds the complete response); returns the body's bytes.
std::span<const std::uint8_t> readFrame(int fd, std::vector<std::uint8_t>& buf) {
  std::size_t have = 0;
  std::size_t want = 4;
  std::size_t frameSize = 0;
  while (have < want) {
    ssize_t r = read(fd, buf.data() + have, buf.size() - have);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0)
      fail(r == 0 ? "broker closed the connection" : "read: " + std::string(std::strerror(errno)));
    have += static_cast<std::size_t>(r);
    if (frameSize == 0 && have >= 4) {
      frameSize = (std::size_t{buf[0]} << 24) | (std::size_t{buf[1]} << 16) |
                  (std::size_t{buf[2]} << 8) | buf[3];
      if (frameSize < 4 || frameSize > (1u << 20)) fail("response size out of range");
      want = 4 + frameSize;
      if (buf.size() < want) buf.resize(want);
    }
  }
  if (have != want) fail("more bytes than one response: the broker answered out of turn");
  return std::span<const std::uint8_t>(buf).subspan(4, frameSize);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parseOptions(argc, argv);
  const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  std::vector<std::vector<std::uint8_t>> frames;
  for (int p = 0; p < o.partitions; ++p) {
    frames.push_back(bench::encodeProduceRequest({"bench-floor", o.topic, p, o.value, nowMs}));
  }
  const int fd = connectTo(o);
  int logFd = -1;
  if (!o.logFile.empty()) {
    logFd = open(o.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) fail("open " + o.logFile + ": " + std::strerror(errno));
  }
  const std::string logLine =
      "2026/12/31 00:00:00 发送成功: 分区=0, 偏移量=123456, 数据=" + o.value + "\n";
  std::vector<std::uint8_t> buf(4096);
  LatencyHistogram hist;
  latencyReset(&hist);
  std::int32_t correlationId = 0;
  std::uint64_t started = 0;
  std::uint64_t firstNs = 0;  // the first round trip, on the new connection
  for (long i = 0; i < o.warmup + o.count; ++i) {
    if (i == o.warmup) started = monotonicNs();
    auto& frame = frames[static_cast<std::size_t>(i % o.partitions)];
    bench::setCorrelationId(frame, ++correlationId);
    const std::uint64_t t0 = monotonicNs();
    writeAll(fd, frame.data(), frame.size());
    const auto body = readFrame(fd, buf);
    const std::uint64_t t1 = monotonicNs();
    bench::ProduceOutcome out;
    if (!bench::decodeProduceResponse(body, out)) fail("undecodable response");
    if (out.correlationId != correlationId) fail("correlation id mismatch");
    if (out.errorCode != 0) fail("broker error code " + std::to_string(out.errorCode));
    if (logFd >= 0)
      writeAll(logFd, reinterpret_cast<const std::uint8_t*>(logLine.data()), logLine.size());
    if (i == 0) firstNs = t1 - t0;
    if (i >= o.warmup) latencyRecord(&hist, t1 - t0);
  }
  const double seconds = static_cast<double>(monotonicNs() - started) / 1e9;
  close(fd);
  std::printf(
      "result msgs=%ld seconds=%.6f rate=%.1f p50_us=%.1f p99_us=%.1f hwm_kib=%ld first_us=%.1f\n",
      o.count, seconds, static_cast<double>(o.count) / seconds,
      static_cast<double>(latencyQuantile(&hist, 0.50)) / 1e3,
      static_cast<double>(latencyQuantile(&hist, 0.99)) / 1e3, peakRssKib(),
      static_cast<double>(firstNs) / 1e3);
  return 0;
}
