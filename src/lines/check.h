#pragma once
// runCheck: what order-lines --check reports about a configuration file and the environment,
// found with the producer's own loading, settings, vocabulary and settings-validation code.
//
// Findings come in the order in which the producer meets them; a fatal finding carries exactly
// the message that the producer logs (without its time stamp), a warning starts with
// "warning: ". Fatal: a load failure; an invalid file interval or KAFKA_VERSION; a KAFKA_VERSION
// below the oldest supported protocol; producer settings that opening refuses (a negative retry
// limit or backoff from the file); a vocabulary that cannot give a line; with `connect`, an
// opening that fails and a protocol version that a Kafka 4 broker refuses to produce with (every
// send would fail). Warnings: keys and tables that match no setting (with a suggestion within
// two edits), the file's kafka.version (read, without effect), texts of the vocabulary holding a
// tab or a line feed, variables that are set but passed over, broker addresses that can never
// be connected to (blanks around them, no port, a port outside 1-65535, empty), a TZ that names
// no zone, and (with `connect`) a topic the cluster does not list.
// Unlike the producer, the check goes on after a fatal finding, so that one run shows them all.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace op::lines {

// An environment lookup that tells an unset variable (nullopt) from an empty one.
using VariableLookup = std::function<std::optional<std::string_view>(const char* name)>;

// getenv.
VariableLookup processVariables();

struct CheckOptions {
  std::optional<std::string> file;  // nullopt: the producer's own config.toml
  bool connect = false;
};

struct CheckReport {
  std::vector<std::string> findings;  // for standard error, one per line
  std::vector<std::string> report;    // for standard output: the start-up message, partitions
  bool fatal = false;
  bool warned = false;

  int exitStatus(bool strict) const { return fatal || (strict && warned) ? 1 : 0; }
};

CheckReport runCheck(const CheckOptions& options, const VariableLookup& variables);

// The edit distance of two texts under simple case folding, by code points, with an exchange of
// two neighbours counting as one edit.
size_t foldedEditDistance(std::string_view a, std::string_view b);

}  // namespace op::lines
