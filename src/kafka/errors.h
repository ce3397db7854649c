#pragma once
// The producer's own failures, beside the protocol's codes and decode failures that
// kafka/wire/protocol_errors.h defines (included here, so the client sees both). Every failure
// carries the exact text that the user reads; its kind (common/error.h) is what the producer
// branches on. Texts are built by these functions and nowhere else.

#include <string>
#include <vector>

#include "common/error.h"
#include "kafka/wire/protocol_errors.h"

namespace op::kafka {

// "kafka: invalid configuration (<what>)", a Configuration failure.
Error invalidConfig(std::string what);

// Network failures: the text as given, e.g. "dial tcp 127.0.0.1:1: connect: connection refused".
Error networkError(std::string text);
// "kafka: broker not connected": a request for a broker whose connection was closed for good,
// a Network failure (the message goes again to a fresh leader).
Error brokerNotConnected();

// Refusals: code 35's text for a request that the protocol version does not allow;
// "circuit breaker is open"; "kafka: message received by producer in process of shutting down".
Error refusedVersion();
Error breakerOpen();
Error shuttingDown();

// "kafka: response did not contain all the expected topic/partition blocks".
Error incompleteResponse();

// "kafka: client has run out of available brokers to talk to", then for one collected failure
// ": <its text>", for several ": <n> errors occurred:\n\t* <a>\n\t* <b>\n".
Error outOfBrokers(const std::vector<Error>& collected);

}  // namespace op::kafka
