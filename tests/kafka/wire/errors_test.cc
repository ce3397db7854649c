/*
 * Fixes the texts and error values that broker codes and decode failures turn into.
 * brokerErrorText gives the text for a code, and brokerError joins it with ErrorKind::Broker and
 * the code itself. The codes from -1 to 88 have descriptions of their own; others share a sentence
 * that ends in the number. Decode failures have their own kind and the code 0.
 */
#include <gtest/gtest.h>

#include <set>

#include "kafka/wire/protocol_errors.h"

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
    // Comparing the whole Error checks kind, code and text at once, so the two functions cannot
    // drift apart.
    EXPECT_EQ(brokerError(c.code), (Error{ErrorKind::Broker, c.code, c.text}));
  }
}

TEST(BrokerErrorText, EveryCodeInRangeHasItsOwnDescription) {
  std::set<std::string> seen;
  // The loop includes 0, so that code needs a description too. The counter is an int and is
  // narrowed only for the call.
  for (int code = -1; code <= 88; ++code) {
    const std::string text = brokerErrorText(static_cast<int16_t>(code));
    ASSERT_TRUE(text.starts_with("kafka server: ")) << code;
    EXPECT_GT(text.size(), std::string_view("kafka server: ").size() + 5) << code;
    EXPECT_FALSE(text.ends_with(".")) << code;
    // The set lives across the loop, so a text copied from one code to another fails at the second
    // of them.
    EXPECT_TRUE(seen.insert(text).second) << "duplicate description for " << code;
  }
}

TEST(BrokerErrorText, OutsideTheRange) {
  // -2 and 89 are the direct neighbours of the range, and the last two are the limits of int16_t,
  // where a table lookup without a bounds check would go wrong.
  for (int16_t code : {int16_t{-2}, int16_t{89}, int16_t{1000}, int16_t{32767}, int16_t{-32768}}) {
    EXPECT_EQ(brokerErrorText(code),
              "Unknown error, how did this happen? Error code = " + std::to_string(code));
    // An unknown code is kept as it came, so a caller can still act on the number.
    EXPECT_EQ(brokerError(code).code, code);
  }
}

TEST(ErrorTexts, DecodeFailures) {
  // decodeError puts its own prefix before the detail, so callers pass only the detail.
  EXPECT_EQ(decodeError("correlation ID didn't match, wanted 3, got 4"),
            (Error{ErrorKind::Decode, 0,
                   "kafka: error decoding packet: correlation ID didn't match, wanted 3, got 4"}));
  EXPECT_EQ(insufficientData(),
            (Error{ErrorKind::Decode, 0,
                   "kafka: insufficient data to decode packet, more bytes expected"}));
}

}  // namespace
}  // namespace op::kafka
