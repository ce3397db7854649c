/*
 * Builds the producer's own failures, pairing each text with the kind that callers branch on. The
 * send loop tries again after a Network failure of a produce request while sends are left, but
 * hands a Refused or MissingPartition one straight back, so changing a kind here changes what is
 * re-sent.
 */
#include "kafka/errors.h"

#include <utility>

namespace op::kafka {

Error invalidConfig(std::string what) {
  return Error{ErrorKind::Configuration, 0, "kafka: invalid configuration (" + what + ")"};
}

Error networkError(std::string text) {
  return Error{ErrorKind::Network, 0, std::move(text)};
}

Error brokerNotConnected() {
  return networkError("kafka: broker not connected");
}

Error refusedVersion() {
  return Error{ErrorKind::Refused, code::kUnsupportedVersion,
               brokerErrorText(code::kUnsupportedVersion)};
}

Error breakerOpen() {
  return Error{ErrorKind::Refused, 0, "circuit breaker is open"};
}

Error shuttingDown() {
  return Error{ErrorKind::Refused, 0,
               "kafka: message received by producer in process of shutting down"};
}

Error incompleteResponse() {
  return Error{ErrorKind::MissingPartition, 0,
               "kafka: response did not contain all the expected topic/partition blocks"};
}

Error outOfBrokers(const std::vector<Error>& collected) {
  std::string text = "kafka: client has run out of available brokers to talk to";
  // An empty list leaves the bare sentence, without a colon.
  if (collected.size() == 1) {
    text += ": " + collected.front().text;
  } else if (collected.size() > 1) {
    text += ": " + std::to_string(collected.size()) + " errors occurred:\n\t";
    for (size_t i = 0; i < collected.size(); ++i) {
      // The heading already ends in "\n\t", so the separator goes only before the second and later
      // entries.
      if (i > 0) text += "\n\t";
      text += "* " + collected[i].text;
    }
    text += "\n";
  }
  return Error{ErrorKind::OutOfBrokers, 0, std::move(text)};
}

}  // namespace op::kafka
