#pragma once
// StoredLeader: one partition of a topic as the producer's stored metadata has it, for callers
// that show the cluster to a user.

#include <cstdint>
#include <string>

namespace op::kafka {

// The partition's leader by node id and address (-1 and empty when it has none, or when its
// leader is not a known broker) and the partition's metadata error code.
struct StoredLeader {
  int32_t partition = 0;
  int32_t leader = -1;
  std::string address;
  int16_t errorCode = 0;

  bool operator==(const StoredLeader&) const = default;
};

}  // namespace op::kafka
