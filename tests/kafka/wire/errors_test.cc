#include "kafka/errors.h"

#include <gtest/gtest.h>

#include <set>

namespace op::kafka {
namespace {

TEST(BrokerErrorText, TheCodesTheProducerNames) {
  struct Case {
    int16_t code;
    const char* text;
  };
  const Case cases[] = {
      {-1, "kafka server: Unexpected (unknown?) server error"},
      {2, "kafka server: Message contents does not match its CRC"},
      {3, "kafka server: Request was for a topic or partition that does not exist on this broker"},
      {5,
       "kafka server: In the middle of a leadership election, there is currently no leader for "
       "this partition and hence it is unavailable for writes"},
      {6,
       "kafka server: Tried to send a message to a replica that is not the leader for some "
       "partition. Your metadata is out of date"},
      {7, "kafka server: Request exceeded the user-specified time limit in the request"},
      {9, "kafka server: Replica information not available, one or more brokers are down"},
      {10, "kafka server: Message was too large, server rejected it to avoid allocation error"},
      {17, "kafka server: The request attempted to perform an operation on an invalid topic"},
      {19,
       "kafka server: Messages are rejected since there are fewer in-sync replicas than required"},
      {20,
       "kafka server: Messages are written to the log, but to fewer in-sync replicas than "
       "required"},
      {29, "kafka server: The client is not authorized to access this topic"},
      {31, "kafka server: The client is not authorized to send this request type"},
      {35, "kafka server: The version of API is not supported"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(brokerErrorText(c.code), c.text) << c.code;
    EXPECT_EQ(brokerError(c.code), (Error{ErrorKind::Broker, c.code, c.text}));
  }
}

TEST(BrokerErrorText, EveryCodeInRangeHasItsOwnDescription) {
  std::set<std::string> seen;
  for (int code = -1; code <= 88; ++code) {
    const std::string text = brokerErrorText(static_cast<int16_t>(code));
    ASSERT_TRUE(text.starts_with("kafka server: ")) << code;
    EXPECT_GT(text.size(), std::string_view("kafka server: ").size() + 5) << code;
    EXPECT_FALSE(text.ends_with(".")) << code;
    EXPECT_TRUE(seen.insert(text).second) << "duplicate description for " << code;
  }
}

TEST(BrokerErrorText, OutsideTheRange) {
  for (int16_t code : {int16_t{-2}, int16_t{89}, int16_t{1000}, int16_t{32767}, int16_t{-32768}}) {
    EXPECT_EQ(brokerErrorText(code),
              "Unknown error, how did this happen? Error code = " + std::to_string(code));
    EXPECT_EQ(brokerError(code).code, code);
  }
}

TEST(ErrorTexts, FixedForms) {
  struct Case {
    Error got;
    ErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {invalidConfig("Producer.Retry.Max must be >= 0"), ErrorKind::InvalidConfig,
       "kafka: invalid configuration (Producer.Retry.Max must be >= 0)"},
      {invalidConfig(""), ErrorKind::InvalidConfig, "kafka: invalid configuration ()"},
      {networkError("dial tcp 127.0.0.1:1: connect: connection refused"), ErrorKind::Network,
       "dial tcp 127.0.0.1:1: connect: connection refused"},
      {decodeError("correlation ID didn't match, wanted 3, got 4"), ErrorKind::Decode,
       "kafka: error decoding packet: correlation ID didn't match, wanted 3, got 4"},
      {insufficientData(), ErrorKind::Decode,
       "kafka: insufficient data to decode packet, more bytes expected"},
      {breakerOpen(), ErrorKind::Breaker, "circuit breaker is open"},
      {shuttingDown(), ErrorKind::Client,
       "kafka: message received by producer in process of shutting down"},
      {brokerNotConnected(), ErrorKind::Client, "kafka: broker not connected"},
      {incompleteResponse(), ErrorKind::Client,
       "kafka: response did not contain all the expected topic/partition blocks"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.text, c.text);
    EXPECT_EQ(c.got.kind, c.kind) << c.text;
    EXPECT_EQ(c.got.code, 0) << c.text;
  }
}

TEST(ErrorTexts, OutOfBrokersForms) {
  const Error a = networkError("dial tcp 127.0.0.1:1: connect: connection refused");
  const Error b = networkError("dial tcp 127.0.0.1:2: connect: connection refused");
  const Error c = brokerError(code::kUnsupportedVersion);
  struct Case {
    std::vector<Error> collected;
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
  for (const auto& c : cases) {
    const Error got = outOfBrokers(c.collected);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.kind, ErrorKind::OutOfBrokers);
  }
}

}  // namespace
}  // namespace op::kafka
