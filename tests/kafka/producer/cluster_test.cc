#include "kafka/cluster.h"

#include <gtest/gtest.h>

#include <memory>

namespace op::kafka {
namespace {

using wire::MetadataBroker;
using wire::MetadataPartition;
using wire::MetadataResponse;
using wire::MetadataTopic;

MetadataPartition part(int32_t id, int32_t leader, int16_t code = 0) {
  MetadataPartition p;
  p.partition = id;
  p.leader = leader;
  p.errorCode = code;
  return p;
}

MetadataTopic topic(std::string name, int16_t code, std::vector<MetadataPartition> parts = {}) {
  MetadataTopic t;
  t.name = std::move(name);
  t.errorCode = code;
  t.partitions = std::move(parts);
  return t;
}

MetadataResponse answer(std::vector<MetadataTopic> topics) {
  MetadataResponse r;
  r.brokers = {MetadataBroker{1, "127.0.0.1", 1, std::nullopt},
               MetadataBroker{2, "127.0.0.1", 2, std::nullopt}};
  r.topics = std::move(topics);
  return r;
}

class ClusterTest : public ::testing::Test {
 protected:
  Cluster cluster_{{}, producerSettings{}};
  std::function<uint64_t(uint64_t)> first_ = [](uint64_t) { return uint64_t{0}; };

  Cluster::Choice choose(std::string_view name, int32_t& partition) {
    return cluster_.choosePartition(name, first_, partition);
  }
};

// Which answers start another pass, and which topic code is the outcome.
TEST_F(ClusterTest, AnswerOutcomeByTopicAndPartitionCodes) {
  struct Case {
    const char* name;
    std::vector<MetadataTopic> topics;
    bool retry;
    int16_t error;  // 0: none
  };
  const Case cases[] = {
      {"all fine", {topic("a", 0, {part(0, 1)})}, false, 0},
      {"topic unknown", {topic("a", 3)}, true, 3},
      {"topic without leader", {topic("a", 5, {part(0, -1, 5)})}, true, 0},
      {"partition without leader", {topic("a", 0, {part(0, 1), part(1, -1, 5)})}, true, 0},
      {"replica not available is no reason to ask again",
       {topic("a", 0, {part(0, 1, 9)})},
       false,
       0},
      {"topic code 9", {topic("a", 9)}, false, 9},
      {"last failing topic wins", {topic("a", 29), topic("b", 0), topic("c", 17)}, false, 17},
      {"code 5 is never the outcome", {topic("a", 17), topic("b", 5)}, true, 17},
      {"unknown plus authorisation", {topic("a", 3), topic("b", 29)}, true, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = cluster_.apply(answer(c.topics), true);
    EXPECT_EQ(outcome.retry, c.retry);
    if (c.error == 0) {
      EXPECT_FALSE(outcome.error);
    } else {
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(*outcome.error, brokerError(c.error));
    }
  }
}

TEST_F(ClusterTest, WritablePartitionsAndLeaders) {
  cluster_.apply(answer({topic("t", 0, {part(2, 2), part(0, 1), part(1, -1, 5), part(3, 7)}),
                         topic("gone", 17), topic("electing", 5, {part(0, -1, 5)})}),
                 true);
  int32_t p = -1;
  // Partition 1 has no leader; the others are writable, in ascending order.
  std::vector<int32_t> drawn;
  for (uint64_t i = 0; i < 3; ++i) {
    ASSERT_EQ(cluster_.choosePartition(
                  "t", [i](uint64_t n) { return i % n; }, p),
              Cluster::Choice::Chosen);
    drawn.push_back(p);
  }
  EXPECT_EQ(drawn, (std::vector<int32_t>{0, 2, 3}));
  EXPECT_EQ(choose("gone", p), Cluster::Choice::UnknownTopic);
  EXPECT_EQ(choose("electing", p), Cluster::Choice::NoWritable);
  EXPECT_EQ(choose("never", p), Cluster::Choice::UnknownTopic);

  auto leader = cluster_.leader("t", 2);
  ASSERT_TRUE(leader);
  EXPECT_EQ((*leader)->broker.id(), 2);
  EXPECT_EQ((*leader)->broker.address(), "127.0.0.1:2");
  EXPECT_EQ(cluster_.leader("t", 1).error(), brokerError(code::kLeaderNotAvailable));
  // A leader that is not among the listed brokers cannot be reached.
  EXPECT_EQ(cluster_.leader("t", 3).error(), brokerError(code::kLeaderNotAvailable));
  EXPECT_EQ(cluster_.leader("t", 9).error(), brokerError(code::kUnknownTopicOrPartition));
  EXPECT_EQ(cluster_.leader("gone", 0).error(), brokerError(code::kUnknownTopicOrPartition));
}

TEST_F(ClusterTest, AllTopicsAnswerReplacesWhatANamedOneOnlyUpdates) {
  cluster_.apply(answer({topic("a", 0, {part(0, 1)}), topic("b", 0, {part(0, 2)})}), true);
  BrokerSlotRef one = *cluster_.leader("a", 0);
  int32_t p = -1;

  // A named answer leaves the other topics alone; a failing topic in it is forgotten.
  cluster_.apply(answer({topic("b", 3)}), false);
  EXPECT_EQ(choose("a", p), Cluster::Choice::Chosen);
  EXPECT_EQ(choose("b", p), Cluster::Choice::UnknownTopic);

  // Broker 1 moves to another port: a new connection for it.
  auto moved = answer({topic("a", 0, {part(0, 1)})});
  moved.brokers[0].port = 9;
  cluster_.apply(moved, true);
  BrokerSlotRef again = *cluster_.leader("a", 0);
  EXPECT_NE(again, one);
  EXPECT_EQ(again->broker.address(), "127.0.0.1:9");
  // The old connection is retired for good: requests still aimed at it fail instead of dialling
  // the old address.
  EXPECT_TRUE(one->retired);
  EXPECT_FALSE(again->retired);

  // Broker 2 unchanged: the same connection is kept.
  cluster_.apply(answer({topic("b", 0, {part(0, 2)})}), true);
  BrokerSlotRef two = *cluster_.leader("b", 0);
  cluster_.apply(answer({topic("b", 0, {part(0, 2)})}), true);
  EXPECT_EQ(*cluster_.leader("b", 0), two);
  EXPECT_FALSE(two->retired);

  // An all-topics answer without broker 2 retires it; when it is listed again it gets a new
  // connection.
  auto withoutTwo = answer({topic("a", 0, {part(0, 1)})});
  withoutTwo.brokers.pop_back();
  cluster_.apply(withoutTwo, true);
  EXPECT_TRUE(two->retired);
  cluster_.apply(answer({topic("b", 0, {part(0, 2)})}), true);
  BrokerSlotRef back = *cluster_.leader("b", 0);
  EXPECT_NE(back, two);
  EXPECT_FALSE(back->retired);
  EXPECT_EQ(choose("a", p), Cluster::Choice::UnknownTopic);  // not in the last all-topics answer
}

// Brokers replaced under new ids at the same addresses, as a named topic's answers show them: the
// stored brokers stay those of the newest answer, whichever kind it is, and a replaced broker's
// slot is retired at once but freed only when its last holder (a route) lets it go.
TEST_F(ClusterTest, EveryAnswerReplacesTheBrokersAndHeldSlotsOutliveTheirRetirement) {
  cluster_.apply(answer({topic("t", 0, {part(0, 1), part(1, 2)})}), true);
  BrokerSlotRef held = *cluster_.leader("t", 0);  // as a route holds its leader
  std::weak_ptr<BrokerSlot> heldWatch = held;
  std::weak_ptr<BrokerSlot> otherWatch = *cluster_.leader("t", 1);

  for (int32_t generation = 1; generation <= 50; ++generation) {
    MetadataResponse churned = answer({});
    for (MetadataBroker& b : churned.brokers)
      b.nodeId += 2 * generation;
    churned.topics = {topic("t", 0, {part(0, 1 + 2 * generation), part(1, 2 + 2 * generation)})};
    cluster_.apply(churned, generation % 2 == 0);
    EXPECT_EQ(cluster_.listedBrokers(), 2u);
    auto leader = cluster_.leader("t", 0);
    ASSERT_TRUE(leader);
    EXPECT_EQ((*leader)->broker.id(), 1 + 2 * generation);
    EXPECT_EQ((*leader)->broker.address(), "127.0.0.1:1");
  }
  // Nobody held broker 2's first slot: it is gone. The held one is retired and still valid.
  EXPECT_TRUE(otherWatch.expired());
  ASSERT_FALSE(heldWatch.expired());
  EXPECT_TRUE(held->retired);
  EXPECT_FALSE(held->broker.connected());
  held.reset();
  EXPECT_TRUE(heldWatch.expired());

  // A named answer that leaves a broker out drops it too; its partitions then have no
  // reachable leader.
  MetadataResponse withoutTwo = answer({topic("u", 0, {part(0, 1)})});
  withoutTwo.brokers.pop_back();
  cluster_.apply(withoutTwo, false);
  EXPECT_EQ(cluster_.listedBrokers(), 1u);
  EXPECT_EQ(cluster_.leader("t", 1).error(), brokerError(code::kLeaderNotAvailable));
  ASSERT_TRUE(cluster_.leader("u", 0));
}

}  // namespace
}  // namespace op::kafka
