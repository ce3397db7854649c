// The broker connection against the test broker: what each protocol version puts on the wire,
// the ApiVersions request on new connections, and the local refusal with code 35.

#include "kafka/broker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "kafka/socket.h"
#include "kafka/wire/records.h"
#include "kafka/wire/versions.h"
#include "requests.h"
#include "test-broker/test_broker.h"

namespace op::kafka {
namespace {

using test::ClusterOptions;
using test::TestCluster;

// Exercises a Broker from both ends: the decoded answers on the client side, the request log and
// the stored messages on the cluster's side. startCluster() and optionsFor() prepare the two ends,
// and recordsFor() encodes one value in the format that a protocol version calls for. The first
// request opens the connection and later ones reuse it until close(), which is why tests compare
// accepted connections and correlation ids. A request that the configured version does not allow
// is turned down before any dialing.
constexpr std::string_view kValue = "books\tnovel\t3\t2026-12-31\t90\tY";
constexpr int64_t kTimestamp = 1798675200000;

std::unique_ptr<TestCluster> startCluster(int brokers = 1, int32_t partitions = 2) {
  ClusterOptions o;
  o.brokers = brokers;
  o.topics = {{"orders", partitions}};
  std::string error;
  auto cluster = TestCluster::start(o, &error);
  EXPECT_TRUE(cluster) << error;
  return cluster;
}

// The client id set here is looked for twice on the cluster's side: as the client id of every
// logged request and as the software name in ApiVersions.
BrokerOptions optionsFor(protocolVersion version) {
  BrokerOptions o;
  o.version = version;
  o.clientId = "order-producer";
  o.dialTimeout = o.readTimeout = o.writeTimeout = std::chrono::seconds(5);
  return o;
}

// Format 2 is the record batch; 0 and 1 are the older message sets, which share one encoder. The
// number is also the magic byte that the round-trip test finds in the stored message.
std::vector<uint8_t> recordsFor(int8_t format) {
  std::vector<uint8_t> records;
  if (format == 2) {
    wire::appendRecordBatch(records, kTimestamp, kValue);
  } else {
    wire::appendMessageSet(records, format, kTimestamp, kValue);
  }
  return records;
}

// Reduces results of different types to one comparable value. Success becomes nullopt, so a
// request that wrongly went through shows up as a mismatch with the expected error.
template <typename T>
std::optional<Error> failureOf(const Result<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

struct VersionCase {
  const char* name;
  protocolVersion version;
  int16_t metadataVersion, produceVersion;
  int8_t format;
  bool apiVersionsFirst;
};

class BrokerVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(BrokerVersionTest, MetadataAndProduceRoundTrips) {
  const auto& c = GetParam();
  auto cluster = startCluster(2, 2);  // partition 0 led by broker 1, partition 1 by broker 2
  // The table is compared with the selection code before any traffic, so a wrong choice of version
  // is reported as such and not as a failed exchange.
  const auto selected = wire::selectVersions(c.version);
  ASSERT_EQ(selected.metadata, c.metadataVersion);
  ASSERT_EQ(selected.produce, c.produceVersion);
  Broker broker(1, cluster->broker(0).address(), optionsFor(c.version));
  // Creating a Broker does not dial; the metadata request below does.
  EXPECT_FALSE(broker.connected());

  auto metadata = broker.metadata(wire::MetadataRequest{}, c.metadataVersion);
  ASSERT_TRUE(metadata) << metadata.error().text;
  EXPECT_TRUE(broker.connected());
  ASSERT_EQ(metadata->brokers.size(), 2u);
  EXPECT_EQ(metadata->brokers[1].nodeId, 2);
  EXPECT_EQ(metadata->brokers[1].host, "127.0.0.1");
  EXPECT_EQ(metadata->brokers[1].port, cluster->broker(1).port());
  ASSERT_EQ(metadata->topics.size(), 1u);
  EXPECT_EQ(metadata->topics[0].name, "orders");
  ASSERT_EQ(metadata->topics[0].partitions.size(), 2u);
  EXPECT_EQ(metadata->topics[0].partitions[1].leader, 2);

  const auto records = recordsFor(c.format);
  wire::ProduceRequest produce{.topic = "orders", .partition = 0, .records = records};
  // Each produce request carries one record to the same partition, so the base offsets must be 0
  // and then 1. A record written twice or lost would shift the second.
  for (int64_t offset : {0, 1}) {
    auto answer = testing::produceAll(broker, produce, c.produceVersion);
    ASSERT_TRUE(answer) << answer.error().text;
    ASSERT_EQ(answer->topics.size(), 1u);
    ASSERT_EQ(answer->topics[0].partitions.size(), 1u);
    EXPECT_EQ(answer->topics[0].partitions[0].errorCode, 0);
    EXPECT_EQ(answer->topics[0].partitions[0].baseOffset, offset);
  }
  auto stored = cluster->messages();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].value, std::string(kValue));
  EXPECT_EQ(stored[1].magic, c.format);
  // Message format 0 has no timestamp field, and the cluster reports that as -1.
  EXPECT_EQ(stored[1].timestampMs, c.format == 0 ? -1 : kTimestamp);

  // What reached the broker, in order, on one connection with rising correlation ids.
  std::vector<std::pair<int16_t, int16_t>> seen;
  // One counter serves all request kinds, and a connect-time ApiVersions takes the first id. For
  // 2.4.0 the ids are 0 for ApiVersions, 1 for metadata, and 2 and 3 for the produce requests.
  int32_t expectedId = 0;
  for (const auto& r : cluster->requests()) {
    seen.emplace_back(r.apiKey, r.apiVersion);
    EXPECT_EQ(r.correlationId, expectedId++);
    EXPECT_EQ(r.clientId, "order-producer");
  }
  std::vector<std::pair<int16_t, int16_t>> want;
  if (c.apiVersionsFirst) want.emplace_back(test::kApiVersionsKey, 3);
  want.emplace_back(test::kMetadataKey, c.metadataVersion);
  want.emplace_back(test::kProduceKey, c.produceVersion);
  want.emplace_back(test::kProduceKey, c.produceVersion);
  EXPECT_EQ(seen, want);
  EXPECT_EQ(cluster->broker(0).connectionsAccepted(), 1u);
}

// Each step changes something: 0.10.0 brings message format 1, 0.11.0 the record batch, 1.0.0 only
// a newer Metadata version, and 2.4.0 the ApiVersions request. 3.9.0 shows that later versions
// stay with the 2.4.0 choices.
INSTANTIATE_TEST_SUITE_P(Versions, BrokerVersionTest,
                         ::testing::Values(VersionCase{"v0_8_2", kV0_8_2_0, 0, 0, 0, false},
                                           VersionCase{"v0_10_0", kV0_10_0_0, 1, 2, 1, false},
                                           VersionCase{"v0_11_0", kV0_11_0_0, 1, 3, 2, false},
                                           VersionCase{"v1_0_0", kV1_0_0_0, 5, 3, 2, false},
                                           VersionCase{"v2_4_0", kV2_4_0_0, 5, 3, 2, true},
                                           VersionCase{"v3_9_0", {3, 9, 0, 0}, 5, 3, 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Broker, ApiVersionsFollowsEveryNewConnectionOnlyFrom240WhenEnabled) {
  struct Case {
    protocolVersion version;
    bool enabled;
    size_t expected;  // over two connections
  } cases[] = {
      {{2, 3, 9, 9}, true, 0},
      {kV2_4_0_0, false, 0},
      {kV2_4_0_0, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.text() + (c.enabled ? " on" : " off"));
    auto cluster = startCluster();
    auto options = optionsFor(c.version);
    options.apiVersionsRequest = c.enabled;
    Broker broker(1, cluster->broker(0).address(), options);
    ASSERT_TRUE(broker.metadata(wire::MetadataRequest{}, 5));
    // Reuses the open connection, so it must add neither a connection nor an ApiVersions request.
    ASSERT_TRUE(broker.metadata(wire::MetadataRequest{}, 5));
    broker.close();
    EXPECT_FALSE(broker.connected());
    ASSERT_TRUE(broker.metadata(wire::MetadataRequest{}, 5));
    EXPECT_EQ(cluster->requestCount(test::kApiVersionsKey), c.expected);
    EXPECT_EQ(cluster->broker(0).connectionsAccepted(), 2u);
    // Empty in the cases that expect 0, where the loop then checks nothing.
    auto apiVersions = cluster->requests(test::kApiVersionsKey);
    for (const auto& r : apiVersions) {
      EXPECT_EQ(r.clientSoftwareName, "order-producer");
      EXPECT_EQ(r.clientSoftwareVersion, "1.0.0");
    }
  }
}

TEST(Broker, AnswerToTheConnectApiVersionsIsIgnored) {
  auto cluster = startCluster();
  // A broker that refuses the client's software name still serves the metadata request.
  cluster->script({.apiKey = test::kApiVersionsKey, .errorCode = 42});
  Broker broker(1, cluster->broker(0).address(), optionsFor(kV2_4_0_0));
  auto metadata = broker.metadata(wire::MetadataRequest{}, 5);
  ASSERT_TRUE(metadata) << metadata.error().text;
  // One request and no more: the error code in the answer causes no retry. Only a broken exchange
  // fails the caller's request.
  EXPECT_EQ(cluster->requestCount(test::kApiVersionsKey), 1u);
}

TEST(Broker, RequestsTheProtocolVersionDoesNotAllowAreRefusedWithCode35Unsent) {
  auto cluster = startCluster();
  // The first two versions lie below 0.8.2, where even version 0 is refused. The others ask for
  // more than their protocol allows: 0.10.0 goes up to Produce 2 and Metadata 1, and ApiVersions 3
  // needs 2.4.0.
  struct Case {
    protocolVersion version;
    wire::ApiKey key;
    int16_t apiVersion;
  } cases[] = {
      {{0, 8, 1, 9}, wire::ApiKey::Metadata, 0}, {{0, 0, 0, 0}, wire::ApiKey::Produce, 0},
      {kV0_10_0_0, wire::ApiKey::Produce, 3},    {kV0_10_0_0, wire::ApiKey::Metadata, 5},
      {kV1_0_0_0, wire::ApiKey::ApiVersions, 3},
  };
  // The record format plays no part here, because the refusal comes before anything is sent.
  const auto records = recordsFor(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.text() + " api " + std::to_string(static_cast<int>(c.key)) + " v" +
                 std::to_string(c.apiVersion));
    Broker broker(1, cluster->broker(0).address(), optionsFor(c.version));
    std::optional<Error> failure;
    switch (c.key) {
      case wire::ApiKey::Metadata:
        failure = failureOf(broker.metadata(wire::MetadataRequest{}, c.apiVersion));
        break;
      case wire::ApiKey::Produce:
        failure = failureOf(testing::produceAll(
            broker, {.topic = "orders", .partition = 0, .records = records}, c.apiVersion));
        break;
      case wire::ApiKey::ApiVersions:
        failure = failureOf(broker.apiVersions(c.apiVersion));
        break;
      // Listed so that the switch names these keys too. A case that used one would leave `failure`
      // empty and fail the comparison below.
      case wire::ApiKey::SaslHandshake:
      case wire::ApiKey::SaslAuthenticate:
        break;
    }
    EXPECT_EQ(failure, refusedVersion());
    EXPECT_FALSE(broker.connected());
  }
  // One cluster serves all the cases, so this single count shows that none of them even dialed.
  EXPECT_EQ(cluster->broker(0).connectionsAccepted(), 0u);
}

TEST(Broker, ExplicitApiVersionsRequestDecodesTheAnswer) {
  auto cluster = startCluster();
  Broker broker(1, cluster->broker(0).address(), optionsFor(kV2_4_0_0));
  auto answer = broker.apiVersions(3);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->errorCode, 0);
  // Each entry is an API key with its lowest and highest version: Produce (0) up to 3, Metadata
  // (3) up to 5 and ApiVersions (18) up to 3.
  EXPECT_EQ(answer->apiKeys,
            (std::vector<wire::ApiVersionRange>{{0, 0, 3}, {3, 0, 5}, {18, 0, 3}}));
}

TEST(Broker, DialedSocketsAreNonBlockingWithoutNagle) {
  auto cluster = startCluster();
  // Dials directly, without a Broker, to get at the descriptor. The caller owns it and closes it
  // at the end.
  auto dialed = net::dial(cluster->broker(0).address(), std::chrono::seconds(5));
  ASSERT_TRUE(dialed) << dialed.error().text;
  EXPECT_EQ(dialed->remote, cluster->broker(0).address());
  int noDelay = 0;
  socklen_t len = sizeof noDelay;
  ASSERT_EQ(::getsockopt(dialed->fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &len), 0);
  EXPECT_NE(noDelay, 0) << "TCP_NODELAY";
  // A wait can be bounded by a time-out only if reads and writes return at once when the socket is
  // not ready. The close-on-exec flag below keeps the socket out of programs started later.
  EXPECT_TRUE(::fcntl(dialed->fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(dialed->fd, F_GETFD) & FD_CLOEXEC);
  ::close(dialed->fd);
}

TEST(Broker, HostNamesAreResolved) {
  auto cluster = startCluster();
  Broker broker(1, "localhost:" + std::to_string(cluster->broker(0).port()), optionsFor(kV1_0_0_0));
  auto metadata = broker.metadata(wire::MetadataRequest{}, 5);
  ASSERT_TRUE(metadata) << metadata.error().text;
}

TEST(Broker, LargeAnswersArriveWhole) {
  // Several thousand topics: an answer far above the first size of the read buffer.
  ClusterOptions o;
  for (int i = 0; i < 4000; ++i)
    o.topics.push_back({"topic-" + std::to_string(i), 3});
  auto cluster = TestCluster::start(o);
  ASSERT_TRUE(cluster);
  Broker broker(1, cluster->broker(0).address(), optionsFor(kV1_0_0_0));
  // The second round uses the same connection after a large answer has passed through it, so
  // leftover bytes or a wrongly reset buffer would show here.
  for (int round = 0; round < 2; ++round) {
    auto metadata = broker.metadata(wire::MetadataRequest{}, 5);
    ASSERT_TRUE(metadata) << metadata.error().text;
    ASSERT_EQ(metadata->topics.size(), 4000u);
    // The last topic is checked because it lies at the end of the answer, where a cut would be
    // seen first.
    EXPECT_EQ(metadata->topics.back().partitions.size(), 3u);
  }
}

}  // namespace
}  // namespace op::kafka
