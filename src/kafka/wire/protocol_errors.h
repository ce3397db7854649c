#pragma once
// The failures that the Kafka protocol itself defines: its error codes with the texts the user
// reads, and the decode failures of the wire codec. The client's own failures are in
// kafka/errors.h. These names are in namespace op::kafka, which the codec and the client share.

#include <cstdint>
#include <string>

#include "common/error.h"

namespace op::kafka {

// "kafka server: <description>" for -1..88, else "Unknown error, how did this happen? Error
// code = <code>".
std::string brokerErrorText(int16_t code);
// That text as a Broker failure carrying the code.
Error brokerError(int16_t code);

// Decode failures: "kafka: error decoding packet: <reason>".
Error decodeError(std::string reason);
// "kafka: insufficient data to decode packet, more bytes expected".
Error insufficientData();

// Kafka error codes that the producer refers to by name.
namespace code {
inline constexpr int16_t kUnknownServerError = -1;
inline constexpr int16_t kNone = 0;
inline constexpr int16_t kCorruptMessage = 2;
inline constexpr int16_t kUnknownTopicOrPartition = 3;
inline constexpr int16_t kLeaderNotAvailable = 5;
inline constexpr int16_t kNotLeaderForPartition = 6;
inline constexpr int16_t kRequestTimedOut = 7;
inline constexpr int16_t kReplicaNotAvailable = 9;
inline constexpr int16_t kMessageTooLarge = 10;
inline constexpr int16_t kInvalidTopic = 17;
inline constexpr int16_t kNotEnoughReplicas = 19;
inline constexpr int16_t kNotEnoughReplicasAfterAppend = 20;
inline constexpr int16_t kTopicAuthorizationFailed = 29;
inline constexpr int16_t kClusterAuthorizationFailed = 31;
inline constexpr int16_t kUnsupportedVersion = 35;
}  // namespace code

}  // namespace op::kafka
