#pragma once
// Error: the one failure value of the whole program. Every layer returns Result<T>
// (std::expected<T, Error>); absence of a value is std::optional, never an empty Error. The text
// is exactly what the user finally reads in a log line; the kind (and, for a Kafka error code,
// the code) is what a caller branches on, so no caller ever parses a text.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace op {

enum class ErrorKind : uint8_t {
  // A setting, an environment variable, a text or the configuration file cannot be used
  // (including the producer's "kafka: invalid configuration (...)"). Found before anything was
  // contacted; the program logs it and exits with status 1.
  Configuration,
  // The request failed as a whole: dial, write or read failed or timed out, or the broker's
  // connection was closed for good ("kafka: broker not connected"). The connection is closed;
  // the message may be sent again.
  Network,
  // An answer that cannot be decoded (short, malformed, oversized, wrong correlation id). As
  // for Network, the connection is closed and the message may be sent again.
  Decode,
  // A Kafka error code, in `code`: from a broker's answer, or the same code decided here from
  // the stored metadata or the message (too large, invalid topic, unknown partition, no
  // leader). Whether the message is sent again depends on the code.
  Broker,
  // Refused here before anything was written: a request that the protocol version does not
  // allow (`code` 35), the lookup guard open, the producer shutting down. Sending again would
  // be refused the same way, so the message is not sent again.
  Refused,
  // A decoded answer without the partition that the request was for. Final for the message.
  MissingPartition,
  // No broker answered a metadata pass; the text lists the failure of each one tried.
  OutOfBrokers,
  // The system refused a resource that opening needs (a thread); the text names what was
  // being started and the system's reason.
  Resource,
};

struct Error {
  ErrorKind kind = ErrorKind::Configuration;
  int16_t code = 0;  // the Kafka error code for Broker (and 35 for a refused version), else 0
  std::string text;

  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

// A Configuration failure with this text; configurationFailure is it as a failed Result.
inline Error configurationError(std::string text) {
  return Error{ErrorKind::Configuration, 0, std::move(text)};
}
inline std::unexpected<Error> configurationFailure(std::string text) {
  return std::unexpected(configurationError(std::move(text)));
}

}  // namespace op
