// The broker connection's failure paths: dial failures and their texts, time-outs, broken or
// mismatched answers, the dead state after a failed exchange, and signals during a wait.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "kafka/broker.h"
#include "kafka/wire/frame.h"
#include "raw_server.h"
#include "requests.h"
#include "support/closed_port.h"
#include "test-broker/raw_client.h"
#include "test-broker/test_broker.h"

namespace op::kafka {
namespace {

using namespace std::chrono_literals;
using op::test_support::closedLoopbackPort;
using testing::RawServer;

// Provokes failures on a Broker and checks the Error returned, the state of the connection and
// what the next request gets. A scripted TestCluster supplies faults in whole answers, a RawServer
// handler controls the single bytes and the moment of closing, and relay handlers pass real
// cluster answers on in altered form. The rule under test is that a failed exchange leaves its
// error in place until close(), while a failed dial may simply be tried again. These options are
// the common starting point; tests about a time-out shorten the one they measure.
BrokerOptions shortOptions() {
  BrokerOptions o;
  o.version = kV1_0_0_0;
  o.dialTimeout = o.readTimeout = o.writeTimeout = 2s;
  return o;
}

// A failed start is only recorded here, since a function that returns a value cannot use ASSERT.
// The single topic is what the relay test later counts in the decoded answer.
std::unique_ptr<test::TestCluster> startCluster() {
  test::ClusterOptions o;
  o.topics = {{"orders", 1}};
  auto cluster = test::TestCluster::start(o);
  EXPECT_TRUE(cluster);
  return cluster;
}

// Version 5 is the Metadata version that goes with protocol 1.0.0, so the request passes the local
// version check and really uses the connection.
Result<wire::MetadataResponse> askMetadata(Broker& broker) {
  return broker.metadata(wire::MetadataRequest{}, 5);
}

// Reads one request from `fd`, passes it to the test broker on `upstreamPort` and returns that
// broker's answer frame, for a relay to deliver in its own way.
std::optional<std::vector<uint8_t>> relayOneRequest(int fd, uint16_t upstreamPort) {
  // The request is forwarded unchanged, correlation id included, so the cluster's answer already
  // carries the id that the client waits for. An empty result means that the client sent no full
  // request or that the upstream exchange failed.
  auto request = RawServer::readRequest(fd);
  if (!request) return std::nullopt;
  test::RawClient upstream(upstreamPort);
  if (!upstream.send(*request)) return std::nullopt;
  return upstream.receive();
}

TEST(BrokerDial, AddressFailuresNameTheAddress) {
  const uint16_t closed = closedLoopbackPort();
  const std::string refused = "127.0.0.1:" + std::to_string(closed);
  struct Case {
    std::string address;
    std::string text;
  } cases[] = {
      {"", "dial tcp: missing address"},
      {"127.0.0.1", "dial tcp: address 127.0.0.1: missing port in address"},
      {"[::1]", "dial tcp: address [::1]: missing port in address"},
      {"127.0.0.1:", "dial tcp: address 127.0.0.1:: invalid port"},
      {"127.0.0.1:x9", "dial tcp: address 127.0.0.1:x9: invalid port"},
      {"127.0.0.1:65536", "dial tcp: address 127.0.0.1:65536: invalid port"},
      {"::1:9092", "dial tcp: address ::1:9092: too many colons in address"},
      {refused, "dial tcp " + refused + ": connect: connection refused"},
  };
  for (const auto& c : cases) {
    Broker broker(1, c.address, shortOptions());
    auto opened = broker.open();
    ASSERT_FALSE(opened) << c.address;
    EXPECT_EQ(opened.error(), networkError(c.text));
    EXPECT_FALSE(broker.connected());
  }
}

TEST(BrokerDial, UnknownHostFailsWithALookupText) {
  // The .invalid domain is reserved and never resolves. Only the start of the text is compared, as
  // the resolver's reason after it differs between systems.
  Broker broker(1, "no-such-host.invalid:9092", shortOptions());
  auto opened = broker.open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, ErrorKind::Network);
  EXPECT_TRUE(opened.error().text.starts_with("dial tcp: lookup no-such-host.invalid: "))
      << opened.error().text;
}

TEST(BrokerDial, TimesOutWhenTheListenerDoesNotAnswer) {
  // Backlog 0 and no accept: the first client fills the queue, later SYNs go unanswered.
  RawServer full([](int) {}, /*accept=*/false, /*backlog=*/0);
  // The kernel completes this connection although nobody accepts it. `first` has to stay in scope:
  // its connection is what keeps the queue full while the second broker dials.
  Broker first(1, full.address(), shortOptions());
  ASSERT_TRUE(first.open());
  auto options = shortOptions();
  options.dialTimeout = 200ms;
  Broker broker(2, full.address(), options);
  auto opened = broker.open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), networkError("dial tcp " + full.address() + ": i/o timeout"));
}

TEST(BrokerDial, FailedDialIsNotSticky) {
  // The port is closed for the first request and served by a cluster for the second. The same
  // Broker must then succeed without a close() in between, unlike after a broken exchange.
  const uint16_t port = closedLoopbackPort();
  Broker broker(1, "127.0.0.1:" + std::to_string(port), shortOptions());
  ASSERT_FALSE(askMetadata(broker));
  test::ClusterOptions o;
  o.firstPort = port;
  auto cluster = test::TestCluster::start(o);
  // Another process can take the port between the two steps, so the message names that cause.
  ASSERT_TRUE(cluster) << "port " << port << " was taken meanwhile";
  EXPECT_TRUE(askMetadata(broker));
}

// A broken exchange kills the connection: the same failure comes back, with no further
// request reaching the broker, until close().
struct FaultCase {
  // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  test::Fault fault;
  // The expected failure for a broker at `remote`.
  Error (*expected)(const std::string& remote);
};

class BrokerDeadStateTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(BrokerDeadStateTest, FailureSticksUntilClose) {
  auto cluster = startCluster();
  const std::string remote = cluster->broker(0).address();
  // The fault is used up by one metadata request, which is why the request after close() is
  // answered normally.
  cluster->script({.apiKey = test::kMetadataKey, .fault = GetParam().fault});
  Broker broker(1, remote, shortOptions());
  auto first = askMetadata(broker);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), GetParam().expected(remote));
  EXPECT_FALSE(broker.connected());
  auto second = askMetadata(broker);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), first.error());
  // Two requests were made but one arrived: the second failure came from the stored error and not
  // from the network.
  EXPECT_EQ(cluster->requestCount(test::kMetadataKey), 1u);
  broker.close();
  EXPECT_TRUE(askMetadata(broker));
  // One connection for the failed exchange and one after close(). A third would mean that the dead
  // broker had dialed again by itself.
  EXPECT_EQ(cluster->broker(0).connectionsAccepted(), 2u);
}

// The expected error is a function of the remote address because the port is known only once the
// cluster runs. A truncated frame and a plain close share one text: in both, the stream ends
// before the answer is complete.
INSTANTIATE_TEST_SUITE_P(
    Faults, BrokerDeadStateTest,
    ::testing::Values(
        FaultCase{"wrong_correlation_id", test::Fault::WrongCorrelationId,
                  [](const std::string&) {
                    // Protocol 1.0.0 sends no ApiVersions request on connecting, so the metadata
                    // request is the first on its connection and has id 0.
                    return decodeError("correlation ID didn't match, wanted 0, got 1");
                  }},
        FaultCase{
            "truncated_frame", test::Fault::TruncatedFrame,
            [](const std::string& remote) { return networkError("read tcp " + remote + ": EOF"); }},
        FaultCase{
            "closed_instead", test::Fault::CloseInstead,
            [](const std::string& remote) { return networkError("read tcp " + remote + ": EOF"); }},
        FaultCase{"oversized_frame", test::Fault::OversizedFrame,
                  [](const std::string&) {
                    // The size field is big-endian, so these bytes are 2147483647, the largest
                    // signed 32-bit value. The expected error is taken from the decoder itself,
                    // which keeps its wording out of this test.
                    const uint8_t size[4] = {0x7f, 0xff, 0xff, 0xff};
                    return wire::decodeResponseSize(std::span<const uint8_t, 4>(size)).error();
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BrokerRead, TimesOutAndStaysDead) {
  auto cluster = startCluster();
  cluster->script({.apiKey = test::kMetadataKey, .delay = 2s});
  auto options = shortOptions();
  options.readTimeout = 100ms;
  Broker broker(1, cluster->broker(0).address(), options);
  auto answer = askMetadata(broker);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            networkError("read tcp " + cluster->broker(0).address() + ": i/o timeout"));
  // The delayed answer to the first request may still arrive. Staying dead keeps a later request
  // from reading it as its own.
  EXPECT_EQ(askMetadata(broker).error(), answer.error());
}

TEST(BrokerWrite, ResetConnectionFailsTheWriteAndStaysDead) {
  auto cluster = startCluster();
  // Held by pointer so that the test can destroy the server, and with it the connection, between
  // the two requests.
  auto server = std::make_unique<RawServer>([&](int fd) {
    // Relay one answer, then have the connection reset when the server closes it (linger 0).
    auto request = RawServer::readRequest(fd);
    test::RawClient upstream(cluster->broker(0).port());
    if (request && upstream.send(*request)) {
      if (auto answer = upstream.receive()) RawServer::writeAll(fd, *answer);
    }
    linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  });
  const std::string address = server->address();
  Broker broker(1, address, shortOptions());
  ASSERT_TRUE(askMetadata(broker));
  server.reset();  // joins the handler and closes: the reset reaches the client now
  // The reset has to arrive before this request is written. Otherwise the write could still
  // succeed and the failure would show up in the read, under a different text.
  auto failed = askMetadata(broker);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::Network);
  // The system's reason after the address is left open; only the operation and the address are
  // fixed.
  EXPECT_TRUE(failed.error().text.starts_with("write tcp " + address + ": "))
      << failed.error().text;
  EXPECT_EQ(askMetadata(broker).error(), failed.error());
}

TEST(BrokerWrite, TimesOutWhenThePeerStopsReading) {
  std::promise<void> done;
  RawServer server([&](int) { done.get_future().wait(); });  // accepts, never reads
  auto options = shortOptions();
  options.writeTimeout = 200ms;
  Broker broker(1, server.address(), options);
  // Far more than the socket buffers of both ends hold.
  const std::vector<uint8_t> records(64 << 20, 0);
  // The records come to 67108864 zero bytes. They need not form a valid batch, because the peer
  // reads none of them and the write stalls once the buffers are full.
  auto answer =
      testing::produceAll(broker, {.topic = "orders", .partition = 0, .records = records}, 3);
  // The handler must be released before the first ASSERT: a failed one returns from the test, and
  // the server's destructor would then wait for a handler that is never let go.
  done.set_value();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), networkError("write tcp " + server.address() + ": i/o timeout"));
  EXPECT_FALSE(broker.connected());
}

// From 2.4.0 on a new connection begins with an ApiVersions exchange. When it is cut, the caller's
// request gets that error and is never sent, so the cluster counts no metadata request.
TEST(BrokerOpen, ApiVersionsExchangeCutByThePeerFailsTheRequest) {
  auto cluster = startCluster();
  cluster->script({.apiKey = test::kApiVersionsKey, .fault = test::Fault::CloseInstead});
  auto options = shortOptions();
  options.version = kV2_4_0_0;
  Broker broker(1, cluster->broker(0).address(), options);
  auto answer = askMetadata(broker);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), networkError("read tcp " + cluster->broker(0).address() + ": EOF"));
  EXPECT_EQ(cluster->requestCount(test::kMetadataKey), 0u);
  broker.close();
  EXPECT_TRUE(askMetadata(broker)) << "the next connection's exchange succeeds";
}

TEST(BrokerRead, UndecodableBodyKillsTheConnection) {
  // Declared ahead of the server, so it outlives the handler that counts in it.
  std::atomic<int> requests{0};
  RawServer server([&](int fd) {
    // The handler goes on reading after its bad answer, so a second request on this connection
    // would be counted.
    while (auto request = RawServer::readRequest(fd)) {
      ++requests;
      // The right correlation id, then a body far too short for a Metadata v5 answer.
      std::vector<uint8_t> answer = {
          0, 0, 0, 6, (*request)[8], (*request)[9], (*request)[10], (*request)[11], 0, 0};
      // Size 6 covers the four id bytes and two bytes of body. The id stands at offset 8 of the
      // request, after four bytes of size, two of API key and two of version.
      RawServer::writeAll(fd, answer);
    }
  });
  Broker broker(1, server.address(), shortOptions());
  auto first = askMetadata(broker);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, ErrorKind::Decode);
  EXPECT_EQ(askMetadata(broker).error(), first.error());
  broker.close();
  EXPECT_EQ(requests.load(), 1);
}

TEST(BrokerRead, UndersizedFrameIsADecodeFailure) {
  RawServer server([](int fd) {
    // A size of 2 cannot even hold the four-byte correlation id. The connection is then kept open,
    // so the failure must come from the size and not from an end of stream.
    if (RawServer::readRequest(fd)) RawServer::writeAll(fd, {0, 0, 0, 2, 0, 0});
    RawServer::waitForClose(fd);
  });
  Broker broker(1, server.address(), shortOptions());
  auto answer = askMetadata(broker);
  ASSERT_FALSE(answer);
  const uint8_t size[4] = {0, 0, 0, 2};
  EXPECT_EQ(answer.error(), wire::decodeResponseSize(std::span<const uint8_t, 4>(size)).error());
  broker.close();
}

TEST(BrokerRead, AnswerSplitIntoSingleBytesIsReassembled) {
  auto cluster = startCluster();
  // Relay the test broker's answer one byte at a time.
  RawServer relay([&](int fd) {
    auto answer = relayOneRequest(fd, cluster->broker(0).port());
    if (!answer) return;
    for (uint8_t byte : *answer) {
      // The pause gives the client time to read between bytes, so the header as well as the body
      // arrives in pieces.
      RawServer::writeAll(fd, {byte});
      std::this_thread::sleep_for(100us);
    }
    RawServer::waitForClose(fd);
  });
  Broker broker(1, relay.address(), shortOptions());
  auto answer = askMetadata(broker);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->topics.size(), 1u);
  broker.close();
}

TEST(BrokerRead, BytesBeyondOneAnswerAreKeptForTheNextRequest) {
  auto cluster = startCluster();
  // The first answer arrives together with a copy that carries the next correlation id, in one
  // write: the second request must be answered by that copy, not lose it.
  RawServer relay([&](int fd) {
    auto answer = relayOneRequest(fd, cluster->broker(0).port());
    if (!answer) return;
    std::vector<uint8_t> both = *answer;
    both.insert(both.end(), answer->begin(), answer->end());
    // The copy starts at answer->size(), and its id takes bytes 4 to 7 of the frame, high byte
    // first. Byte 7 is the lowest, so setting it to 1 makes the id 1.
    both[answer->size() + 7] = 1;  // correlation id 0 -> 1
    RawServer::writeAll(fd, both);
    RawServer::readRequest(fd);  // the second request, left unanswered
    RawServer::waitForClose(fd);
  });
  Broker broker(1, relay.address(), shortOptions());
  auto first = askMetadata(broker);
  ASSERT_TRUE(first) << first.error().text;
  auto second = askMetadata(broker);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(*second, *first);
  // The cluster saw only the first request. The relay never answers the second, so bytes lost
  // after the first answer would show as a read time-out.
  EXPECT_EQ(cluster->requestCount(test::kMetadataKey), 1u);
  broker.close();
}

TEST(BrokerRead, HeaderThatStallsAfterItsFirstBytesTimesOutOnItsOwnDeadline) {
  // Three bytes of the size come late, then nothing: the wait after them is bounded by what is
  // left of the header's deadline, not by a fresh time-out.
  RawServer server([](int fd) {
    if (!RawServer::readRequest(fd)) return;
    std::this_thread::sleep_for(600ms);
    RawServer::writeAll(fd, {0, 0, 0});
    RawServer::waitForClose(fd);
  });
  auto options = shortOptions();
  options.readTimeout = 1s;
  Broker broker(1, server.address(), options);
  const auto began = std::chrono::steady_clock::now();
  auto answer = askMetadata(broker);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), networkError("read tcp " + server.address() + ": i/o timeout"));
  // The right end is near 1 s, counted from the start of the read. The limit leaves half a second
  // for a slow machine and still lies below the 1.6 s of a restarted wait.
  EXPECT_LT(took, 1500ms) << "a fresh time-out after the late bytes would end near 1.6 s";
  broker.close();
}

TEST(BrokerSignals, InterruptedWaitsAreResumed) {
  auto cluster = startCluster();
  cluster->script({.apiKey = test::kMetadataKey, .delay = 300ms});
  std::atomic<int> interrupts{0};
  // A signal handler is a plain function pointer and cannot capture, so it reaches the test's
  // counter through this static pointer, which must be set before the handler is installed.
  static std::atomic<int>* counter = nullptr;
  counter = &interrupts;
  struct sigaction action {
  }, previous{};
  action.sa_handler = [](int) { ++*counter; };
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: blocking calls see EINTR
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  // The first signal comes after 5 ms and then one every 5 ms, so the 300 ms delay of the answer
  // leaves room for about 60.
  itimerval every5ms{{0, 5000}, {0, 5000}}, off{};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every5ms, nullptr), 0);
  Broker broker(1, cluster->broker(0).address(), shortOptions());
  auto answer = askMetadata(broker);
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  // The timer is stopped before the old handler comes back, as SIGALRM's default action ends the
  // process. Both happen before this ASSERT, since an early return would leave the handler
  // pointing at a dead local.
  ASSERT_TRUE(answer) << answer.error().text;
  // Without this check the test would also pass if no signal had ever arrived.
  EXPECT_GT(interrupts.load(), 0);
}

}  // namespace
}  // namespace op::kafka
