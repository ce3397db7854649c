// The read time-out at its real length: a response header, and a response body, that never come
// must each fail within their 30 s plus no more than a poll's own lateness. Timers of long
// socket time-outs fire late on Linux (by up to an eighth of their length), so only the real
// length shows whether a read waits on one of them. Both reads wait at once, in one 30 s test.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kafka/broker.h"
#include "kafka/wire/format.h"
#include "raw_server.h"

namespace op::kafka {
namespace {

using namespace std::chrono_literals;
using testing::RawServer;

// What a read may take beyond its time-out: poll's own lateness on a busy machine.
constexpr auto kLateness = 100ms;

struct Stall {
  const char* what;
  bool headerFirst;  // answer with a frame header (size 100, the right correlation id), then stall
};

// Sends one metadata request with the default 30 s read time-out to a server that stalls, and
// returns how long the failed read took.
std::chrono::steady_clock::duration timeStalledRead(const Stall& stall) {
  std::promise<void> done;
  std::shared_future<void> released = done.get_future().share();
  RawServer server([&](int fd) {
    auto request = RawServer::readRequest(fd);
    if (request && stall.headerFirst) {
      // Size 100, then the request's correlation id: the body never follows.
      std::vector<uint8_t> header(wire::kResponseHeaderBytes, 0);
      header[wire::kFrameSizeBytes - 1] = 100;
      std::copy_n(request->begin() + wire::kRequestCorrelationIdAt, 4,
                  header.begin() + wire::kResponseCorrelationIdAt);
      RawServer::writeAll(fd, header);
    }
    released.wait();
  });
  BrokerOptions options;  // 30 s time-outs
  Broker broker(1, server.address(), options);
  const auto began = std::chrono::steady_clock::now();
  auto answer = broker.metadata(wire::MetadataRequest{}, 5);
  const auto took = std::chrono::steady_clock::now() - began;
  done.set_value();
  EXPECT_FALSE(answer) << stall.what;
  if (!answer) {
    EXPECT_EQ(answer.error(), networkError("read tcp " + server.address() + ": i/o timeout"))
        << stall.what;
  }
  return took;
}

TEST(BrokerReadDeadline, HeaderAndBodyReadsEndWithinThirtySecondsEach) {
  const Stall stalls[] = {{"header", false}, {"body", true}};
  std::future<std::chrono::steady_clock::duration> took[2];
  for (int i = 0; i < 2; ++i)
    took[i] = std::async(std::launch::async, timeStalledRead, stalls[i]);
  for (int i = 0; i < 2; ++i) {
    const auto t = took[i].get();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
    EXPECT_GE(t, 30s) << stalls[i].what << " read ended early: " << ms << " ms";
    EXPECT_LE(t, 30s + kLateness) << stalls[i].what << " read ended late: " << ms << " ms";
    std::printf("%s read failed after %lld ms\n", stalls[i].what, static_cast<long long>(ms));
  }
}

}  // namespace
}  // namespace op::kafka
