// The producer against the in-process test broker: what the broker receives and what send
// returns, with a fake clock so that backoffs, metadata passes and guard windows take no time.
#include "kafka/producer.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "common/random_source.h"
#include "support/closed_port.h"
#include "support/fake_clock.h"
#include "test-broker/test_broker.h"

namespace op::kafka {
namespace {

using namespace std::chrono_literals;
using test::Fault;
using test::kApiVersionsKey;
using test::kMetadataKey;
using test::kProduceKey;
using test::ScriptStep;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kOutOfBrokers = "kafka: client has run out of available brokers to talk to";

// Always the first candidate: addresses end up reversed, the first writable partition is taken.
uint64_t firstDraw(uint64_t) {
  return 0;
}

using op::test_support::closedLoopbackAddress;

// Sockets of this process connected to one of `ports` (the client side of connections to the
// test brokers; the brokers' own sides have those ports as their local ones).
size_t socketsConnectedTo(const std::vector<uint16_t>& ports) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    if (peer.sin_family != AF_INET) continue;
    if (std::find(ports.begin(), ports.end(), ntohs(peer.sin_port)) != ports.end()) ++n;
  }
  return n;
}

std::vector<std::chrono::nanoseconds> repeat(std::chrono::nanoseconds d, size_t n) {
  return std::vector<std::chrono::nanoseconds>(n, d);
}

// Script steps and cluster shapes, built field by field.
ScriptStep step(int16_t apiKey, int16_t errorCode, int count = 1, Fault fault = Fault::None) {
  ScriptStep s;
  s.apiKey = apiKey;
  s.errorCode = errorCode;
  s.count = count;
  s.fault = fault;
  return s;
}
ScriptStep faultStep(Fault fault) {
  return step(kProduceKey, 0, 1, fault);
}

test::ClusterOptions shape(int brokers, int32_t partitions, bool autoCreate = false) {
  test::ClusterOptions o;
  o.brokers = brokers;
  o.topics = {{"orders", partitions}};
  o.autoCreate = autoCreate;
  return o;
}

class ProducerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (producer_) producer_->close();
  }

  void startCluster(test::ClusterOptions options) {
    std::string error;
    cluster_ = test::TestCluster::start(std::move(options), &error);
    ASSERT_TRUE(cluster_) << error;
  }
  void startCluster(int brokers = 1, int32_t partitions = 1) {
    startCluster(shape(brokers, partitions));
  }

  // The settings the program passes: defaults, successes on, its version and retry values.
  static producerSettings programSettings(protocolVersion version = kV0_10_0_0,
                                          int64_t retryMax = 0,
                                          std::chrono::nanoseconds backoff = 0ns) {
    producerSettings s;
    s.ReturnSuccesses = true;
    s.Version = version;
    s.RetryMax = retryMax;
    s.RetryBackoff = backoff;
    return s;
  }

  Result<std::unique_ptr<kafkaProducer>> tryOpen(
      const std::vector<std::string>& brokers, const producerSettings& settings,
      std::function<uint64_t(uint64_t)> uniform = firstDraw) {
    return openProducer(brokers, settings, clock_, std::move(uniform));
  }

  // Opens against the cluster and forgets what opening did, so tests see only their sends.
  void open(const producerSettings& settings,
            std::function<uint64_t(uint64_t)> uniform = firstDraw) {
    auto opened = tryOpen(cluster_->addresses(), settings, std::move(uniform));
    ASSERT_TRUE(opened) << opened.error().text;
    producer_ = std::move(*opened);
    cluster_->clearRequests();
    clock_.takeSleeps();
  }

  Result<Delivered> send(std::string_view value = "order", std::string_view topic = "orders") {
    return producer_->send(topic, value);
  }

  std::vector<int16_t> apiKeysSeen() {
    std::vector<int16_t> keys;
    for (const auto& r : cluster_->requests()) {
      if (r.apiKey != kApiVersionsKey) keys.push_back(r.apiKey);
    }
    return keys;
  }

  size_t connectionsAccepted() {
    size_t n = 0;
    for (size_t i = 0; i < cluster_->size(); ++i)
      n += cluster_->broker(i).connectionsAccepted();
    return n;
  }

  testing::FakeClock clock_;
  std::unique_ptr<test::TestCluster> cluster_;
  std::unique_ptr<kafkaProducer> producer_;
};

void expectDelivered(const Result<Delivered>& r, int32_t partition, int64_t offset) {
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->partition, partition);
  EXPECT_EQ(r->offset, offset);
}

void expectFailed(const Result<Delivered>& r, const std::string& text) {
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, text);
}

// ---------------------------------------------------------------------------------------------
// What each protocol version puts on the wire.

struct VersionCase {
  protocolVersion version;
  int16_t metadata;
  int16_t produce;
  int8_t magic;
  bool autoCreateFlag;  // named metadata requests carry allow_auto_topic_creation = true
  bool apiVersions;     // one ApiVersions v3 per new connection
};

class ProducerVersionTest : public ProducerTest,
                            public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ProducerVersionTest, RequestsAndRecordsFollowTheVersion) {
  const VersionCase& c = GetParam();
  startCluster(shape(2, 1, true));
  auto opened = tryOpen(cluster_->addresses(), programSettings(c.version));
  ASSERT_TRUE(opened) << opened.error().text;
  producer_ = std::move(*opened);

  int64_t stamp = clock_.wallMs();
  expectDelivered(send("first"), 0, 0);
  // An unknown topic is fetched by name (auto-created by the broker: code 5, then listed).
  auto fresh = send("second", "fresh");
  expectDelivered(fresh, 0, 0);

  auto metadata = cluster_->requests(kMetadataKey);
  ASSERT_GE(metadata.size(), 3u);
  for (const auto& m : metadata)
    EXPECT_EQ(m.apiVersion, c.metadata);
  // All topics: an empty list under version 0, a null list from version 1 on.
  if (c.metadata == 0) {
    EXPECT_EQ(metadata[0].topics, std::vector<std::string>{});
  } else {
    EXPECT_EQ(metadata[0].topics, std::nullopt);
  }
  EXPECT_EQ(metadata[1].topics, std::vector<std::string>{"fresh"});
  EXPECT_EQ(metadata[1].allowAutoTopicCreation, c.autoCreateFlag);

  auto produce = cluster_->requests(kProduceKey);
  ASSERT_EQ(produce.size(), 2u);
  for (const auto& p : produce) {
    EXPECT_EQ(p.apiVersion, c.produce);
    EXPECT_EQ(p.acks, 1);
    EXPECT_EQ(p.timeoutMs, 10000);
    EXPECT_EQ(p.transactionalId, std::nullopt);
    ASSERT_EQ(p.partitions.size(), 1u);
    EXPECT_EQ(p.partitions[0].magic, c.magic);
    EXPECT_EQ(p.partitions[0].recordCount, 1);
    EXPECT_EQ(p.clientId, std::optional<std::string>("order-producer"));
  }

  auto stored = cluster_->messages();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].value, std::optional<std::string>("first"));
  EXPECT_EQ(stored[0].key, std::nullopt);
  EXPECT_EQ(stored[0].timestampMs, c.magic == 0 ? -1 : stamp);

  auto apiVersions = cluster_->requests(kApiVersionsKey);
  EXPECT_EQ(apiVersions.size(), c.apiVersions ? connectionsAccepted() : 0u);
  for (const auto& a : apiVersions)
    EXPECT_EQ(a.apiVersion, 3);
}

INSTANTIATE_TEST_SUITE_P(Versions, ProducerVersionTest,
                         ::testing::Values(VersionCase{kV0_8_2_0, 0, 0, 0, false, false},
                                           VersionCase{{0, 9, 0, 1}, 0, 0, 0, false, false},
                                           VersionCase{kV0_10_0_0, 1, 2, 1, false, false},
                                           VersionCase{{0, 10, 2, 1}, 1, 2, 1, false, false},
                                           VersionCase{kV0_11_0_0, 1, 3, 2, false, false},
                                           VersionCase{kV1_0_0_0, 5, 3, 2, true, false},
                                           VersionCase{{2, 3, 9, 9}, 5, 3, 2, true, false},
                                           VersionCase{kV2_4_0_0, 5, 3, 2, true, true},
                                           VersionCase{{3, 9, 0, 0}, 5, 3, 2, true, true}),
                         [](const auto& info) {
                           auto text = info.param.version.text();
                           std::replace(text.begin(), text.end(), '.', '_');
                           return "v" + text;
                         });

TEST_F(ProducerTest, BelowOldestVersionNothingIsWrittenAndTheTextIsBare) {
  startCluster();
  auto opened = tryOpen(cluster_->addresses(), programSettings({0, 8, 1, 9}));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text, kOutOfBrokers);
  EXPECT_EQ(cluster_->requests().size(), 0u);
  EXPECT_EQ(clock_.takeSleeps(), repeat(250ms, 3));  // four passes
}

// ---------------------------------------------------------------------------------------------
// Opening.

TEST_F(ProducerTest, InvalidSettingsFailBeforeAnyConnection) {
  startCluster();
  struct Case {
    int64_t retryMax;
    std::chrono::nanoseconds backoff;
    std::vector<std::string> brokers;  // empty: the cluster's
    bool noBrokers;
    const char* text;
  };
  const Case cases[] = {
      {-1, 0ns, {}, false, "kafka: invalid configuration (Producer.Retry.Max must be >= 0)"},
      {-1, -1ms, {}, false, "kafka: invalid configuration (Producer.Retry.Max must be >= 0)"},
      {0, -1ms, {}, false, "kafka: invalid configuration (Producer.Retry.Backoff must be >= 0)"},
      {0,
       0ns,
       {},
       true,
       "kafka: invalid configuration (You must provide at least one broker address)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto opened = tryOpen(c.noBrokers ? std::vector<std::string>{} : cluster_->addresses(),
                          programSettings(kV0_10_0_0, c.retryMax, c.backoff));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, c.text);
  }
  EXPECT_EQ(connectionsAccepted(), 0u);
}

TEST_F(ProducerTest, OneUnreachableAddressGivesItsFailureAfterFourPasses) {
  std::string address = closedLoopbackAddress();
  auto opened = tryOpen({address}, programSettings());
  ASSERT_FALSE(opened);
  const std::string& text = opened.error().text;
  ASSERT_THAT(text, StartsWith(std::string(kOutOfBrokers) + ": "));
  std::string failure = text.substr(std::string(kOutOfBrokers).size() + 2);
  EXPECT_THAT(failure, HasSubstr(address));
  EXPECT_EQ(failure.find('\n'), std::string::npos);
  EXPECT_EQ(clock_.takeSleeps(), repeat(250ms, 3));
}

TEST_F(ProducerTest, TwoUnreachableAddressesGiveTheListForm) {
  std::string a = closedLoopbackAddress(), b = closedLoopbackAddress();
  auto opened = tryOpen({a, b}, programSettings());
  ASSERT_FALSE(opened);
  const std::string& text = opened.error().text;
  std::string head = std::string(kOutOfBrokers) + ": 2 errors occurred:\n\t* ";
  ASSERT_THAT(text, StartsWith(head));
  ASSERT_EQ(text.back(), '\n');
  // The failures in the order tried: the addresses were reversed by the draws.
  auto second = text.find("\n\t* ", head.size());
  ASSERT_NE(second, std::string::npos);
  EXPECT_THAT(text.substr(head.size(), second - head.size()), HasSubstr(b));
  EXPECT_THAT(text.substr(second), HasSubstr(a));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_EQ(clock_.takeSleeps(), repeat(250ms, 3));
}

TEST_F(ProducerTest, EmptyAddressFailsAloneAndDoesNoHarmBesideAWorkingOne) {
  auto alone = tryOpen({""}, programSettings());
  ASSERT_FALSE(alone);
  EXPECT_THAT(alone.error().text, StartsWith(std::string(kOutOfBrokers) + ": "));
  EXPECT_GT(alone.error().text.size(), std::string(kOutOfBrokers).size() + 2);

  startCluster();
  // Both orders: the empty address first, then second.
  for (auto draw : {firstDraw, +[](uint64_t n) { return n - 1; }}) {
    auto opened = tryOpen({"", cluster_->addresses()[0]}, programSettings(), draw);
    ASSERT_TRUE(opened) << opened.error().text;
    auto r = (*opened)->send("orders", "x");
    EXPECT_TRUE(r);
    (*opened)->close();
  }
}

TEST_F(ProducerTest, OpeningFetchOutcomeByTopicCode) {
  struct Case {
    int16_t code;
    int count;  // answers that carry it
    bool opens;
    size_t pauses;  // between passes
  };
  const Case cases[] = {
      {17, 1, false, 0}, {29, 1, true, 0}, {31, 1, true, 0}, {9, 1, true, 0},
      {-1, 1, false, 0}, {3, 4, false, 3}, {3, 2, true, 2},  {5, 4, true, 3},
  };
  startCluster();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    cluster_->clearScript();
    cluster_->script(step(kMetadataKey, c.code, c.count));
    auto opened = tryOpen(cluster_->addresses(), programSettings());
    EXPECT_EQ(opened.has_value(), c.opens);
    if (opened) {
      (*opened)->close();
    } else {
      EXPECT_EQ(opened.error().text, brokerErrorText(c.code));
    }
    EXPECT_EQ(clock_.takeSleeps(), repeat(250ms, c.pauses));
  }
}

// Every opening draws a fresh order of the addresses from the process-wide generator: over 32
// openings (fixed seed) each of two addresses is asked first at least once.
// A failed opening leaves no connection open, nor does close: the seed connections and the
// leaders' (learnt from the answers) are all released.
TEST_F(ProducerTest, FailedOpeningAndCloseLeaveNoConnectionOpen) {
  startCluster(2, 2);
  std::vector<uint16_t> ports{cluster_->broker(0).port(), cluster_->broker(1).port()};

  // The broker asked first answers with code 17, which ends opening.
  cluster_->script(step(kMetadataKey, code::kInvalidTopic));
  auto failed = tryOpen(cluster_->addresses(), programSettings());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, brokerErrorText(code::kInvalidTopic));
  EXPECT_EQ(connectionsAccepted(), 1u);
  EXPECT_EQ(socketsConnectedTo(ports), 0u);

  // Opened, sent to both partitions (each broker leads one), closed.
  uint64_t turn = 0;
  open(programSettings(), [&turn](uint64_t n) { return turn++ % n; });
  std::set<int32_t> partitions;
  for (int i = 0; i < 2; ++i) {
    auto r = send();
    ASSERT_TRUE(r) << r.error().text;
    partitions.insert(r->partition);
  }
  EXPECT_EQ(partitions, (std::set<int32_t>{0, 1}));
  EXPECT_EQ(socketsConnectedTo(ports), 3u);  // the seed, and both leaders
  EXPECT_TRUE(producer_->close());
  EXPECT_EQ(socketsConnectedTo(ports), 0u);
}

TEST_F(ProducerTest, EveryOpeningShufflesTheAddresses) {
  startCluster(2, 1);
  op::seedRandomSource(4);
  std::map<int32_t, int> askedFirst;
  for (int i = 0; i < 32; ++i) {
    cluster_->clearRequests();
    auto opened = openProducer(cluster_->addresses(), programSettings(), clock_);
    ASSERT_TRUE(opened) << opened.error().text;
    (*opened)->close();
    auto metadata = cluster_->requests(kMetadataKey);
    ASSERT_EQ(metadata.size(), 1u);
    ++askedFirst[metadata[0].brokerId];
  }
  EXPECT_GT(askedFirst[1], 0);
  EXPECT_GT(askedFirst[2], 0);
}

// Undecodable or cut answers are network failures of that address: collected for the text, the
// connection closed and dialled again at the next pass; another address that answers opens.
TEST_F(ProducerTest, BrokenMetadataAnswersAreCollectedAndTheNextAddressAsked) {
  startCluster(2, 1);
  for (Fault fault : {Fault::WrongCorrelationId, Fault::TruncatedFrame, Fault::CloseInstead}) {
    SCOPED_TRACE(static_cast<int>(fault));
    size_t connections = connectionsAccepted();
    cluster_->clearScript();
    cluster_->clearRequests();
    cluster_->script(step(kMetadataKey, 0, 4, fault));
    auto opened = tryOpen({cluster_->addresses()[0]}, programSettings());
    ASSERT_FALSE(opened);
    const std::string& text = opened.error().text;
    ASSERT_THAT(text, StartsWith(std::string(kOutOfBrokers) + ": "));
    EXPECT_GT(text.size(), std::string(kOutOfBrokers).size() + 2);
    EXPECT_EQ(text.find('\n'), std::string::npos);  // one failure per pass
    if (fault == Fault::WrongCorrelationId) {
      EXPECT_THAT(text, HasSubstr(": kafka: error decoding packet: correlation ID didn't match"));
    }
    EXPECT_EQ(cluster_->requestCount(kMetadataKey), 4u);
    EXPECT_EQ(connectionsAccepted(), connections + 4);  // a new connection for every pass
    EXPECT_EQ(clock_.takeSleeps(), repeat(250ms, 3));
  }

  // Broker 2 comes first (the draws reverse the addresses) and breaks; broker 1 answers.
  cluster_->clearScript();
  cluster_->clearRequests();
  ScriptStep broken = step(kMetadataKey, 0, 1, Fault::WrongCorrelationId);
  broken.brokerId = 2;
  cluster_->script(broken);
  auto opened = tryOpen(cluster_->addresses(), programSettings());
  ASSERT_TRUE(opened) << opened.error().text;
  (*opened)->close();
  auto metadata = cluster_->requests(kMetadataKey);
  ASSERT_EQ(metadata.size(), 2u);
  EXPECT_EQ(metadata[0].brokerId, 2);
  EXPECT_EQ(metadata[1].brokerId, 1);
  EXPECT_EQ(clock_.takeSleeps(), repeat(250ms, 0));
}

TEST_F(ProducerTest, LearntBrokersAreAskedAfterTheAddresses) {
  startCluster(2, 1);
  auto opened = tryOpen({cluster_->addresses()[0]}, programSettings());
  ASSERT_TRUE(opened) << opened.error().text;
  producer_ = std::move(*opened);
  cluster_->clearRequests();

  // The only address given stops answering; broker 2, learnt at opening, still does.
  cluster_->broker(0).stop();
  auto r = send("x", "other");  // an unknown topic: fetched by name, then code 3
  expectFailed(r, brokerErrorText(code::kUnknownTopicOrPartition));
  auto metadata = cluster_->requests(kMetadataKey);
  ASSERT_EQ(metadata.size(), 4u);
  for (const auto& m : metadata)
    EXPECT_EQ(m.brokerId, 2);

  // Nobody answers: the address and both learnt brokers failed, in that order, in the last pass.
  cluster_->broker(1).stop();
  auto none = send("x", "other");
  ASSERT_FALSE(none);
  const std::string& text = none.error().text;
  EXPECT_THAT(text, StartsWith(std::string(kOutOfBrokers) + ": 3 errors occurred:\n\t* "));
  auto first = text.find(cluster_->broker(0).address());
  auto last = text.rfind(cluster_->broker(1).address());
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(last, std::string::npos);
  EXPECT_LT(first, last);
}

// ---------------------------------------------------------------------------------------------
// Sending: checks before any request.

TEST_F(ProducerTest, OversizedMessageAndUnencodableTopicFailWithoutARequest) {
  startCluster();
  struct Case {
    protocolVersion version;
    size_t overhead;
  };
  for (const Case& c : {Case{kV0_10_0_0, 26}, Case{kV1_0_0_0, 36}}) {
    SCOPED_TRACE(c.version.text());
    open(programSettings(c.version));
    std::string fits(1'000'000 - c.overhead, 'x');
    EXPECT_TRUE(send(fits));
    fits.push_back('x');
    cluster_->clearRequests();
    expectFailed(send(fits), brokerErrorText(code::kMessageTooLarge));
    expectFailed(send("x", ""), brokerErrorText(code::kInvalidTopic));
    expectFailed(send("x", std::string(0x8000, 't')), brokerErrorText(code::kInvalidTopic));
    EXPECT_EQ(cluster_->requests().size(), 0u);
    producer_->close();
  }
}

// ---------------------------------------------------------------------------------------------
// Sending: outcomes by code and retries.

TEST_F(ProducerTest, DeliveredMessagesGetTheBrokersOffsets) {
  startCluster();
  open(programSettings());
  for (int64_t i = 0; i < 3; ++i)
    expectDelivered(send(), 0, i);
  EXPECT_EQ(cluster_->nextOffset("orders", 0), 3);
  EXPECT_EQ(apiKeysSeen(), (std::vector<int16_t>(3, kProduceKey)));
}

TEST_F(ProducerTest, RetriableCodesAreSentAgainOthersAreFinal) {
  startCluster();
  open(programSettings(kV0_10_0_0, 1, 100ms));
  for (int16_t c : {2, 3, 5, 6, 7, 19, 20}) {
    SCOPED_TRACE(c);
    cluster_->clearRequests();
    cluster_->script(step(kProduceKey, c));
    auto r = send();
    EXPECT_TRUE(r) << r.error().text;
    // Sent, backoff, the topic fetched again, sent again.
    EXPECT_EQ(apiKeysSeen(), (std::vector<int16_t>{kProduceKey, kMetadataKey, kProduceKey}));
    EXPECT_EQ(clock_.takeSleeps(), repeat(100ms, 1));
  }
  for (int16_t c : {-1, 1, 9, 10, 17, 18, 21, 29, 32, 87}) {
    SCOPED_TRACE(c);
    cluster_->clearRequests();
    cluster_->script(step(kProduceKey, c));
    expectFailed(send(), brokerErrorText(c));
    EXPECT_EQ(apiKeysSeen(), (std::vector<int16_t>{kProduceKey}));
    EXPECT_EQ(clock_.takeSleeps(), repeat(100ms, 0));
  }
}

TEST_F(ProducerTest, RetryLimitTwoSendsThreeTimesThenFails) {
  startCluster();
  open(programSettings(kV0_10_0_0, 2, 100ms));
  cluster_->script(step(kProduceKey, 6, 3));
  expectFailed(send(), brokerErrorText(6));
  EXPECT_EQ(apiKeysSeen(), (std::vector<int16_t>{kProduceKey, kMetadataKey, kProduceKey,
                                                 kMetadataKey, kProduceKey}));
  for (const auto& m : cluster_->requests(kMetadataKey)) {
    EXPECT_EQ(m.topics, std::vector<std::string>{"orders"});
  }
  EXPECT_EQ(clock_.takeSleeps(), repeat(100ms, 2));
  // The producer stays usable.
  expectDelivered(send(), 0, 0);
}

TEST_F(ProducerTest, ReSentMessageIsStampedAgain) {
  startCluster();
  open(programSettings(kV1_0_0_0, 2, 100ms));
  cluster_->script(step(kProduceKey, 6, 2));
  int64_t start = clock_.wallMs();
  expectDelivered(send(), 0, 0);
  auto stored = cluster_->messages();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].timestampMs, start + 200);
}

TEST_F(ProducerTest, MissingPartitionInTheAnswerIsFinal) {
  startCluster();
  open(programSettings(kV0_10_0_0, 3, 100ms));
  cluster_->script(faultStep(Fault::OmitPartition));
  expectFailed(send(), "kafka: response did not contain all the expected topic/partition blocks");
  EXPECT_EQ(cluster_->requestCount(kProduceKey), 1u);
}

// A request that fails as a whole: the connection is closed and a new one carries the re-send.
TEST_F(ProducerTest, BrokenRequestsAreRetriedOnANewConnection) {
  startCluster();
  open(programSettings(kV0_10_0_0, 1, 100ms));
  // Every fault but CloseInstead lets the broker store the first copy before the answer breaks.
  struct Case {
    Fault fault;
    size_t copies;
  };
  for (Case c : {Case{Fault::CloseInstead, 1}, Case{Fault::CloseAfterApplying, 2},
                 Case{Fault::WrongCorrelationId, 2}, Case{Fault::TruncatedFrame, 2},
                 Case{Fault::OversizedFrame, 2}}) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    size_t connections = connectionsAccepted();
    size_t stored = cluster_->messageCount();
    cluster_->script(faultStep(c.fault));
    auto r = send();
    EXPECT_TRUE(r) << r.error().text;
    EXPECT_EQ(cluster_->messageCount(), stored + c.copies);
    EXPECT_GT(connectionsAccepted(), connections);
    EXPECT_EQ(clock_.takeSleeps(), repeat(100ms, 1));
  }
}

TEST_F(ProducerTest, BrokenRequestWithoutRetriesFailsThenTheNextSendPausesAndLooksUp) {
  startCluster();
  open(programSettings(kV0_10_0_0, 0, 100ms));
  cluster_->script(faultStep(Fault::WrongCorrelationId));
  auto r = send();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text,
              StartsWith("kafka: error decoding packet: correlation ID didn't match, wanted "));
  EXPECT_EQ(clock_.takeSleeps(), repeat(100ms, 0));

  cluster_->clearRequests();
  cluster_->script(faultStep(Fault::CloseInstead));
  r = send();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text.empty());
  // This send paused and fetched the topic before its produce request.
  EXPECT_EQ(apiKeysSeen(), (std::vector<int16_t>{kMetadataKey, kProduceKey}));
  EXPECT_EQ(clock_.takeSleeps(), repeat(100ms, 1));

  // Read before the send: the order in which arguments are evaluated is unspecified.
  const int64_t nextOffset = cluster_->nextOffset("orders", 0);
  expectDelivered(send(), 0, nextOffset);
}

TEST_F(ProducerTest, WithoutRetriesAFailureMakesEveryPartitionOfThatBrokerPause) {
  startCluster(1, 2);
  // Partitions 1, 0, 1.
  std::vector<uint64_t> draws{1, 0, 1};
  size_t next = 0;
  open(programSettings(kV0_10_0_0, 0, 100ms), [&](uint64_t) { return draws.at(next++); });
  expectDelivered(send(), 1, 0);
  cluster_->script(step(kProduceKey, 6));
  expectFailed(send(), brokerErrorText(6));
  EXPECT_EQ(clock_.takeSleeps(), repeat(100ms, 0));

  cluster_->clearRequests();
  expectDelivered(send(), 1, 1);
  EXPECT_EQ(apiKeysSeen(), (std::vector<int16_t>{kMetadataKey, kProduceKey}));
  EXPECT_EQ(clock_.takeSleeps(), repeat(100ms, 1));
}

// The same for partitions that were never sent to: the failed broker's stored leadership is not
// trusted either, whether the partition is of the same topic or of another one.
TEST_F(ProducerTest, WithoutRetriesAFailureMakesUnusedPartitionsOfThatBrokerPauseToo) {
  struct Case {
    const char* what;
    std::string secondTopic;
  };
  for (const Case& c : {Case{"same topic", "orders"}, Case{"another topic", "returns"}}) {
    SCOPED_TRACE(c.what);
    test::ClusterOptions o = shape(1, 2);
    o.topics.push_back({"returns", 1});
    startCluster(std::move(o));
    // Partition 0 of orders, then partition 1 of orders or partition 0 of returns.
    std::vector<uint64_t> draws{0, c.secondTopic == "orders" ? 1u : 0u};
    size_t next = 0;
    open(programSettings(kV0_10_0_0, 0, 700ms), [&](uint64_t) { return draws.at(next++); });
    cluster_->script(step(kProduceKey, 6));
    expectFailed(send(), brokerErrorText(6));
    EXPECT_EQ(clock_.takeSleeps(), repeat(700ms, 0));

    cluster_->clearRequests();
    expectDelivered(send("order", c.secondTopic), c.secondTopic == "orders" ? 1 : 0, 0);
    EXPECT_EQ(apiKeysSeen(), (std::vector<int16_t>{kMetadataKey, kProduceKey}));
    EXPECT_EQ(clock_.takeSleeps(), repeat(700ms, 1));
    producer_->close();
    producer_.reset();
  }
}

TEST_F(ProducerTest, LeaderThatMovesBetweenSendsIsFollowed) {
  startCluster(2, 1);
  open(programSettings(kV0_10_0_0, 1, 100ms));
  expectDelivered(send(), 0, 0);
  cluster_->setLeader("orders", 0, 2);
  cluster_->clearRequests();
  expectDelivered(send(), 0, 1);
  auto produce = cluster_->requests(kProduceKey);
  ASSERT_EQ(produce.size(), 2u);
  EXPECT_EQ(produce[0].brokerId, 1);
  EXPECT_EQ(produce[0].partitions.at(0).errorCode, 6);
  EXPECT_EQ(produce[1].brokerId, 2);
  // Later sends go to the new leader at once.
  cluster_->clearRequests();
  expectDelivered(send(), 0, 2);
  EXPECT_EQ(apiKeysSeen(), (std::vector<int16_t>{kProduceKey}));
}

// Broker 1 moves to another port while the producer still sends to it; a different broker now
// listens at the old port. Once a refresh has shown the move, the old connection is retired: the
// send fails with "kafka: broker not connected" (without re-sends) instead of reaching whatever
// answers at the old address, and the next send finds broker 1 at its new port.
TEST_F(ProducerTest, ABrokerThatMovedIsNotDialledAtItsOldAddress) {
  // Two neighbouring free ports: broker 1 first listens at the upper one, then at the lower one
  // with broker 2 at the upper one.
  std::unique_ptr<test::TestCluster> before;
  uint16_t lower = 0;
  for (int attempt = 0; attempt < 20 && !before; ++attempt) {
    std::string address = closedLoopbackAddress();
    lower = static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
    if (lower == 65535) continue;
    test::ClusterOptions o = shape(1, 1);
    o.firstPort = static_cast<uint16_t>(lower + 1);
    before = test::TestCluster::start(std::move(o));
  }
  ASSERT_TRUE(before);
  auto settings = programSettings(kV0_10_0_0, 0, 100ms);
  settings.MetadataRefreshFrequency = 20ms;
  auto opened = tryOpen(before->addresses(), settings);
  ASSERT_TRUE(opened) << opened.error().text;
  producer_ = std::move(*opened);
  expectDelivered(send(), 0, 0);
  before.reset();

  test::ClusterOptions o = shape(2, 1);
  o.firstPort = lower;
  startCluster(std::move(o));
  cluster_->setLeader("orders", 0, 1);
  // Two refreshes: the first one's answer is applied before the second one is asked.
  ASSERT_TRUE(cluster_->waitForRequests(kMetadataKey, 2, 10s));
  clock_.takeSleeps();
  expectFailed(send(), "kafka: broker not connected");
  EXPECT_EQ(cluster_->requestCount(kProduceKey), 0u);
  expectDelivered(send(), 0, 0);
  EXPECT_EQ(clock_.takeSleeps(), repeat(100ms, 1));
  auto produce = cluster_->requests(kProduceKey);
  ASSERT_EQ(produce.size(), 1u);
  EXPECT_EQ(produce[0].brokerId, 1);
}

// ---------------------------------------------------------------------------------------------
// Partition choice and the lookup guard.

TEST_F(ProducerTest, KeylessMessagesSpreadEvenlyOverThreePartitions) {
  startCluster(3, 3);
  op::seedRandomSource(20261231);
  auto opened = openProducer(cluster_->addresses(), programSettings(), clock_);
  ASSERT_TRUE(opened) << opened.error().text;
  producer_ = std::move(*opened);
  constexpr int kSends = 3000;
  std::map<int32_t, int> perPartition;
  for (int i = 0; i < kSends; ++i) {
    auto r = send();
    ASSERT_TRUE(r) << r.error().text;
    ++perPartition[r->partition];
  }
  ASSERT_EQ(perPartition.size(), 3u);
  // 1000 expected each, standard deviation about 26: a bound of 150 is far from flaky.
  for (const auto& [partition, count] : perPartition) {
    EXPECT_NEAR(count, kSends / 3, 150) << "partition " << partition;
    EXPECT_EQ(cluster_->nextOffset("orders", partition), count);
  }
}

TEST_F(ProducerTest, MissingTopicOpensTheGuardThenLooksAgainAfterTenSeconds) {
  startCluster();
  open(programSettings());
  auto metadataFetches = [&] { return cluster_->requestCount(kMetadataKey); };
  const std::string unknown = brokerErrorText(code::kUnknownTopicOrPartition);

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    size_t before = metadataFetches();
    expectFailed(send("x", "nope"), unknown);
    EXPECT_EQ(metadataFetches(), before + 4);  // four passes each
    EXPECT_EQ(clock_.takeSleeps(), repeat(250ms, 3));
  }
  size_t before = metadataFetches();
  expectFailed(send("x", "nope"), "circuit breaker is open");
  clock_.advance(9s);
  expectFailed(send("x", "nope"), "circuit breaker is open");
  EXPECT_EQ(metadataFetches(), before);
  // Other topics are not affected.
  expectDelivered(send(), 0, 0);

  // 10 s after it opened: one trial, which fails and opens the guard again.
  clock_.advance(1s);
  expectFailed(send("x", "nope"), unknown);
  EXPECT_EQ(metadataFetches(), before + 4);
  expectFailed(send("x", "nope"), "circuit breaker is open");

  // The topic appears; the next trial succeeds and closes the guard.
  cluster_->addTopic("nope", 1);
  clock_.advance(10s);
  expectDelivered(send("x", "nope"), 0, 0);
  expectDelivered(send("y", "nope"), 0, 1);
}

TEST_F(ProducerTest, LeaderLookupsOfAPartitionHaveTheirOwnGuard) {
  startCluster();
  open(programSettings(kV0_10_0_0, 0, 100ms));
  expectDelivered(send(), 0, 0);
  cluster_->broker(0).stop();
  auto lost = send();  // the connection to the leader is gone
  ASSERT_FALSE(lost);
  EXPECT_NE(lost.error(), breakerOpen());
  clock_.takeSleeps();

  // The partition is still writable in the stored metadata, so its choice succeeds; each leader
  // lookup pauses, then fetches the topic and finds nobody to ask.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto r = send();
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().text, StartsWith(kOutOfBrokers));
    auto sleeps = clock_.takeSleeps();
    ASSERT_EQ(sleeps.size(), 4u);
    EXPECT_EQ(sleeps[0], 100ms);
  }
  expectFailed(send(), "circuit breaker is open");
  EXPECT_EQ(clock_.takeSleeps(), repeat(100ms, 1));

  ASSERT_TRUE(cluster_->broker(0).restart());
  clock_.advance(10s);
  expectDelivered(send(), 0, 1);
}

TEST_F(ProducerTest, TopicWithoutLeaderFailsWithCodeFive) {
  startCluster();
  cluster_->setLeader("orders", 0, -1);
  open(programSettings());
  size_t before = cluster_->requestCount(kMetadataKey);
  expectFailed(send(), brokerErrorText(code::kLeaderNotAvailable));
  EXPECT_EQ(cluster_->requestCount(kMetadataKey), before + 4);
  cluster_->setLeader("orders", 0, 1);
  expectDelivered(send(), 0, 0);
}

// ---------------------------------------------------------------------------------------------
// Closing and the periodic refresh.

TEST_F(ProducerTest, CloseWaitsForTheSendUnderWayThenRefusesMessages) {
  startCluster();
  open(programSettings(kV0_10_0_0, 1, 100ms));
  // Hold the send inside its backoff, between a refused and a successful attempt.
  std::mutex m;
  std::condition_variable cv;
  bool inBackoff = false, release = false;
  clock_.onSleep([&] {
    std::unique_lock lock(m);
    inBackoff = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  cluster_->script(step(kProduceKey, 6));
  auto sending = std::async(std::launch::async, [&] { return send(); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return inBackoff; });
  }
  std::atomic<bool> closed{false};
  auto closing = std::async(std::launch::async, [&] {
    auto e = producer_->close();
    closed = true;
    return e;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(closed.load());
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  expectDelivered(sending.get(), 0, 0);
  EXPECT_TRUE(closing.get());
  clock_.onSleep(nullptr);
  expectFailed(send(), "kafka: message received by producer in process of shutting down");
  EXPECT_TRUE(producer_->close());
}

TEST_F(ProducerTest, PeriodicRefreshAsksForAllTopicsAndStopsAtClose) {
  startCluster();
  auto settings = programSettings();
  settings.MetadataRefreshFrequency = 20ms;
  open(settings);
  ASSERT_TRUE(cluster_->waitForRequests(kMetadataKey, 2, 10s));
  for (const auto& m : cluster_->requests(kMetadataKey))
    EXPECT_EQ(m.topics, std::nullopt);
  EXPECT_TRUE(producer_->close());
  size_t after = cluster_->requestCount(kMetadataKey);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cluster_->requestCount(kMetadataKey), after);
}

// The refresh also pauses between its passes on the condition variable, so close ends it there.
TEST_F(ProducerTest, CloseStopsARefreshThatPausesBetweenPasses) {
  startCluster();
  // A partition without a leader in every answer: each fetch goes on to its next pass.
  ScriptStep leaderless = step(kMetadataKey, code::kLeaderNotAvailable, 1000);
  leaderless.topic = "orders";
  leaderless.partition = 0;
  cluster_->script(leaderless);
  auto settings = programSettings();
  settings.MetadataRefreshFrequency = 20ms;
  settings.MetadataRetryBackoff = 10min;
  open(settings);  // the opening fetch pauses on the fake clock
  ASSERT_TRUE(cluster_->waitForRequests(kMetadataKey, 1, 10s));
  // The refresh is now in (or about to enter) its 10-minute pause before the second pass.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(producer_->close());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  EXPECT_EQ(cluster_->requestCount(kMetadataKey), 1u);
}

// The refresh thread rewrites the stored metadata while the sending thread reads it and follows
// moving leaders; under ThreadSanitizer this is the main check of the shared metadata's lock.
TEST_F(ProducerTest, SendsMeetAFrequentRefreshAndMovingLeaders) {
  startCluster(2, 3);
  auto settings = programSettings(kV0_10_0_0, 3, 0ns);
  settings.MetadataRefreshFrequency = 1ms;
  uint64_t turn = 0;
  open(settings, [&turn](uint64_t n) { return turn++ % n; });
  auto deadline = std::chrono::steady_clock::now() + 20s;
  int sent = 0;
  while (sent < 300 || cluster_->requestCount(kMetadataKey) < 20) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    if (sent % 40 == 20) {
      int32_t partition = sent % 3;
      int32_t to = *cluster_->leader("orders", partition) == 1 ? 2 : 1;
      cluster_->setLeader("orders", partition, to);
    }
    auto r = send();
    ASSERT_TRUE(r) << r.error().text;
    ++sent;
  }
  EXPECT_TRUE(producer_->close());
  EXPECT_EQ(cluster_->messageCount(), static_cast<size_t>(sent));
  // The moves were met: old leaders refused with code 6, and the re-sends found the new ones.
  size_t refused = 0;
  for (const auto& p : cluster_->requests(kProduceKey))
    refused += p.partitions.at(0).errorCode == code::kNotLeaderForPartition;
  EXPECT_GT(refused, 0u);
}

TEST_F(ProducerTest, CloseDoesNotWaitForTheRefreshPeriod) {
  startCluster();
  open(programSettings());  // refresh every 10 minutes
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(producer_->close());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

}  // namespace
}  // namespace op::kafka
