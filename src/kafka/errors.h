#pragma once
// The producer's failures. Every failure carries the exact text that the user reads; the kind
// and the broker code let the producer decide what to retry. Texts are built by the functions
// below and nowhere else.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace op::kafka {

enum class ErrorKind {
  InvalidConfig,  // "kafka: invalid configuration (...)"
  Broker,         // a Kafka error code, local or from a broker: "kafka server: ..."
  Client,         // the producer's own fixed "kafka: ..." conditions
  Breaker,        // "circuit breaker is open"
  Network,        // dial, write or read failed or timed out
  Decode,         // a response that cannot be decoded
  OutOfBrokers,   // "kafka: client has run out of available brokers to talk to..."
};

struct Error {
  ErrorKind kind = ErrorKind::Client;
  int16_t code = 0;  // the Kafka error code for ErrorKind::Broker, else 0
  std::string text;

  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

// "kafka server: <description>" for -1..88, else "Unknown error, how did this happen? Error
// code = <code>".
std::string brokerErrorText(int16_t code);
Error brokerError(int16_t code);

// "kafka: invalid configuration (<what>)".
Error invalidConfig(std::string what);

// Network failures: the text as given, e.g. "dial tcp 127.0.0.1:1: connect: connection refused".
Error networkError(std::string text);

// "kafka: error decoding packet: <reason>".
Error decodeError(std::string reason);
// "kafka: insufficient data to decode packet, more bytes expected".
Error insufficientData();

// Fixed client texts.
Error breakerOpen();         // "circuit breaker is open"
Error shuttingDown();        // "kafka: message received by producer in process of shutting down"
Error brokerNotConnected();  // "kafka: broker not connected"
Error incompleteResponse();  // "kafka: response did not contain all the expected topic/partition
                             // blocks"

// "kafka: client has run out of available brokers to talk to", then for one collected failure
// ": <its text>", for several ": <n> errors occurred:\n\t* <a>\n\t* <b>\n".
Error outOfBrokers(const std::vector<Error>& collected);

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
