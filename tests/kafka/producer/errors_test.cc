/*
 * Pins the exact text, kind and code of the errors that the factory functions build. Fixed
 * messages are compared one by one, while the out-of-brokers error is checked for how its text
 * grows with the failures collected. A change of wording, punctuation or whitespace in these
 * messages fails here.
 */
#include "kafka/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace op::kafka {
namespace {

TEST(ErrorTexts, FixedForms) {
  struct Case {
    Error got;
    ErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {invalidConfig("Producer.Retry.Max must be >= 0"), ErrorKind::Configuration,
       "kafka: invalid configuration (Producer.Retry.Max must be >= 0)"},
      {invalidConfig(""), ErrorKind::Configuration, "kafka: invalid configuration ()"},
      {networkError("dial tcp 127.0.0.1:1: connect: connection refused"), ErrorKind::Network,
       "dial tcp 127.0.0.1:1: connect: connection refused"},
      {breakerOpen(), ErrorKind::Refused, "circuit breaker is open"},
      {shuttingDown(), ErrorKind::Refused,
       "kafka: message received by producer in process of shutting down"},
      {brokerNotConnected(), ErrorKind::Network, "kafka: broker not connected"},
      {incompleteResponse(), ErrorKind::MissingPartition,
       "kafka: response did not contain all the expected topic/partition blocks"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.text, c.text);
    EXPECT_EQ(c.got.kind, c.kind) << c.text;
    // Code 0 marks an error that carries no broker code; refusedVersion() has one, so it is
    // compared separately below.
    EXPECT_EQ(c.got.code, 0) << c.text;
  }
  // A request that the protocol version does not allow is refused here, with code 35's text.
  EXPECT_EQ(refusedVersion(), (Error{ErrorKind::Refused, code::kUnsupportedVersion,
                                     "kafka server: The version of API is not supported"}));
}

// The text has three forms: the bare head for no failures, head and failure on one line for a
// single one, and from two on a count followed by one tabbed bullet per failure and a closing
// newline.
TEST(ErrorTexts, OutOfBrokersForms) {
  const Error a = networkError("dial tcp 127.0.0.1:1: connect: connection refused");
  const Error b = networkError("dial tcp 127.0.0.1:2: connect: connection refused");
  const Error c = brokerError(code::kUnsupportedVersion);
  struct Case {
    std::vector<Error> collected;
    // Owns its text, unlike the const char* above, because the expected strings are concatenated
    // at run time.
    std::string text;
  };
  const std::string head = "kafka: client has run out of available brokers to talk to";
  const Case cases[] = {
      {{}, head},
      {{a}, head + ": dial tcp 127.0.0.1:1: connect: connection refused"},
      {{a, b},
       head + ": 2 errors occurred:\n\t* dial tcp 127.0.0.1:1: connect: connection refused\n\t* "
              "dial tcp 127.0.0.1:2: connect: connection refused\n"},
      {{b, a, c},
       head + ": 3 errors occurred:\n\t* dial tcp 127.0.0.1:2: connect: connection refused\n\t* "
              "dial tcp 127.0.0.1:1: connect: connection refused\n\t* kafka server: The version of "
              "API is not supported\n"},
  };
  // The {b, a, c} case shows that failures keep the order they were collected in, unsorted, and
  // that a broker error can stand beside network errors.
  for (const auto& c : cases) {
    const Error got = outOfBrokers(c.collected);
    EXPECT_EQ(got.text, c.text);
    // The kind stays OutOfBrokers whatever was collected, even nothing.
    EXPECT_EQ(got.kind, ErrorKind::OutOfBrokers);
  }
}

}  // namespace
}  // namespace op::kafka
