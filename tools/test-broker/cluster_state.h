#pragma once
// The model that every broker of a TestCluster shares: brokers, topics, partitions with their
// leaders and offsets, the script, the stored messages and the recorded requests. Plain data
// guarded by `mu`; every member except `options` and `brokerPorts` sizes is read and written
// with `mu` held. `changed` is notified whenever messages or requests are added.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test-broker/test_broker.h"

namespace op::test {

struct PartitionState {
  int32_t leader = -1;
  int16_t errorCode = 0;  // standing metadata code
  int64_t nextOffset = 0;
};

struct TopicState {
  int16_t errorCode = 0;  // standing metadata code
  std::vector<PartitionState> partitions;
};

// A (topic, partition) that a request targets, for script matching.
struct Target {
  std::string_view topic;
  int32_t partition = -1;  // -1: the whole topic
};

class ClusterState {
 public:
  explicit ClusterState(ClusterOptions o) : options(std::move(o)) {}

  // Lock held. A topic whose partition p is led by broker (p mod N) + 1.
  TopicState makeTopic(int32_t partitions) const;
  // Lock held. Removes and returns the first step that matches; nullopt when none does.
  std::optional<ScriptStep> takeStep(int16_t apiKey, int32_t brokerId,
                                     const std::vector<Target>& targets);

  const ClusterOptions options;
  // Index = broker id - 1; filled before serving. A port of 0: the broker left the cluster and
  // metadata answers do not list it.
  std::vector<uint16_t> brokerPorts;
  // Per secured listener (index into options.listeners), the port of each broker; filled
  // before serving like brokerPorts.
  std::vector<std::vector<uint16_t>> listenerPorts;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::map<std::string, TopicState, std::less<>> topics;
  std::deque<ScriptStep> script;
  std::vector<StoredMessage> messages;
  size_t messageCount = 0;  // also counts messages not kept
  std::vector<RecordedRequest> requests;
  std::vector<AuthenticationRecord> authentications;
  std::vector<TlsRecord> tlsHandshakes;
  size_t expiredSessions = 0;  // connections closed because their session had ended
};

// Whether a step's topic/partition filter matches a target.
bool stepMatches(const ScriptStep& step, const Target& target);

}  // namespace op::test
