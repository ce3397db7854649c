/*
 * Builds topics with their leaders spread over the brokers, and picks the scripted step that
 * applies to a request.
 */
#include "test-broker/cluster_state.h"

namespace op::test {

TopicState ClusterState::makeTopic(int32_t partitions) const {
  TopicState topic;
  const auto brokers = static_cast<int32_t>(brokerPorts.size());
  for (int32_t p = 0; p < partitions; ++p) {
    // With three brokers, partitions 0 to 3 get leaders 1, 2, 3, 1; without brokers the leader is
    // -1.
    topic.partitions.push_back(PartitionState{.leader = brokers > 0 ? p % brokers + 1 : -1});
  }
  return topic;
}

bool stepMatches(const ScriptStep& step, const Target& target) {
  if (step.topic && *step.topic != target.topic) return false;
  // A target for the whole topic (-1) matches a step for any partition.
  if (step.partition && target.partition >= 0 && *step.partition != target.partition) return false;
  return true;
}

std::optional<ScriptStep> ClusterState::takeStep(int16_t apiKey, int32_t brokerId,
                                                 const std::vector<Target>& targets) {
  for (auto it = script.begin(); it != script.end(); ++it) {
    if (it->apiKey && *it->apiKey != apiKey) continue;
    if (it->brokerId && *it->brokerId != brokerId) continue;
    // A step without topic and partition filters matches even when the request has no targets.
    bool matched = !it->topic && !it->partition;
    for (const auto& target : targets)
      matched = matched || stepMatches(*it, target);
    if (!matched) continue;
    ScriptStep step = *it;
    // The step was copied first because erasing destroys it. A count of 2 serves two matching
    // requests.
    if (--it->count <= 0) script.erase(it);
    return step;
  }
  return std::nullopt;
}

}  // namespace op::test
