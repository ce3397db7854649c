/*
 * Checks the default producer settings and what validate makes of changed ones, down to the exact
 * error text. Each table row starts from settings that validate, changes them and compares the
 * result, so an error comes from the row's own change. Rows that break two rules at once pin the
 * order in which validate reports them, because only the first error is returned.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kafka/producer_settings.h"

namespace op::kafka {
namespace {

// The settings that the program starts from: defaults plus the report of successes.
producerSettings programDefaults() {
  producerSettings s;
  // The default is false, which validate rejects, so without this line the rows that expect valid
  // settings would fail.
  s.ReturnSuccesses = true;
  return s;
}

TEST(ProducerSettingsTest, DefaultsAreTheDocumentedOnes) {
  producerSettings s;
  // The parentheses keep the commas of the braced list from being read as separators of macro
  // arguments.
  EXPECT_EQ(s.Version, (protocolVersion{1, 0, 0, 0}));
  EXPECT_FALSE(s.ReturnSuccesses);
  EXPECT_TRUE(s.ReturnErrors);
  EXPECT_EQ(s.RetryMax, 3);
  // Durations compare by length of time, whatever unit the field is stored in.
  EXPECT_EQ(s.RetryBackoff, std::chrono::milliseconds(100));
  EXPECT_EQ(s.RequiredAcks, 1);
  EXPECT_EQ(s.ProduceTimeout, std::chrono::seconds(10));
  EXPECT_EQ(s.MaxMessageBytes, 1'000'000);
  EXPECT_EQ(s.MetadataRetryMax, 3);
  EXPECT_EQ(s.MetadataRetryBackoff, std::chrono::milliseconds(250));
  EXPECT_EQ(s.MetadataRefreshFrequency, std::chrono::minutes(10));
  EXPECT_EQ(s.DialTimeout, std::chrono::seconds(30));
  EXPECT_EQ(s.ReadTimeout, std::chrono::seconds(30));
  EXPECT_EQ(s.WriteTimeout, std::chrono::seconds(30));
  EXPECT_EQ(s.MaxOpenRequests, 5);
  EXPECT_TRUE(s.MetadataFull);
  EXPECT_TRUE(s.AllowAutoTopicCreation);
  EXPECT_EQ(s.KeepAlive, std::chrono::nanoseconds::zero());
  EXPECT_TRUE(s.ApiVersionsRequest);
  EXPECT_EQ(s.ClientID, "order-producer");
  // The plain defaults would not pass here, because ReturnSuccesses is still false in them.
  EXPECT_TRUE(programDefaults().validate());
}

TEST(ProducerSettingsTest, FirstFailingTestWinsWithItsText) {
  struct Case {
    const char* name;
    // Edits the row's own copy of the settings in place; the generic lambdas below are called with
    // producerSettings&.
    std::function<void(producerSettings&)> change;
    std::string text;  // empty: valid
  };
  const Case cases[] = {
      {"errors off", [](auto& s) { s.ReturnErrors = false; },
       "kafka: invalid configuration (Producer.Return.Errors must be true to be used in a "
       "SyncProducer)"},
      {"successes off", [](auto& s) { s.ReturnSuccesses = false; },
       "kafka: invalid configuration (Producer.Return.Successes must be true to be used in a "
       "SyncProducer)"},
      {"errors before successes",
       [](auto& s) {
         // With both reports off, the text must name Return.Errors, so that rule is tested first.
         s.ReturnErrors = false;
         s.ReturnSuccesses = false;
       },
       "kafka: invalid configuration (Producer.Return.Errors must be true to be used in a "
       "SyncProducer)"},
      {"reports before numbers",
       [](auto& s) {
         // Each change is an error by itself; the missing report of successes must hide the retry
         // limit of -1.
         s.ReturnSuccesses = false;
         s.RetryMax = -1;
       },
       "kafka: invalid configuration (Producer.Return.Successes must be true to be used in a "
       "SyncProducer)"},
      {"retry limit -1", [](auto& s) { s.RetryMax = -1; },
       "kafka: invalid configuration (Producer.Retry.Max must be >= 0)"},
      {"backoff -1ns", [](auto& s) { s.RetryBackoff = std::chrono::nanoseconds(-1); },
       "kafka: invalid configuration (Producer.Retry.Backoff must be >= 0)"},
      {"retry limit before backoff",
       [](auto& s) {
         // Both numbers are negative, and the text must name Retry.Max, not Retry.Backoff.
         s.RetryMax = -5;
         s.RetryBackoff = std::chrono::milliseconds(-1);
       },
       "kafka: invalid configuration (Producer.Retry.Max must be >= 0)"},
      {"zero retries and backoff",
       [](auto& s) {
         // Zero is the lowest value allowed for both, unlike the dial time-out below, where zero
         // is an error.
         s.RetryMax = 0;
         s.RetryBackoff = {};
       },
       ""},
      {"client id with a blank", [](auto& s) { s.ClientID = "order producer"; },
       "kafka: invalid configuration (ClientID is invalid)"},
      {"empty client id", [](auto& s) { s.ClientID = ""; },
       "kafka: invalid configuration (ClientID is invalid)"},
      {"client id of every allowed kind", [](auto& s) { s.ClientID = "aZ09._-"; }, ""},
      {"numbers before client id",
       [](auto& s) {
         // Whatever the client ID would give, the backoff of -1 ms must be reported instead.
         s.ClientID = "é";
         s.RetryBackoff = std::chrono::milliseconds(-1);
       },
       "kafka: invalid configuration (Producer.Retry.Backoff must be >= 0)"},
      {"acks 0 is never answered", [](auto& s) { s.RequiredAcks = 0; },
       "kafka: invalid configuration (Producer.RequiredAcks must be 1 or -1)"},
      {"negative metadata retries", [](auto& s) { s.MetadataRetryMax = -1; },
       "kafka: invalid configuration (Metadata.Retry.Max must be >= 0)"},
      {"no dial time-out", [](auto& s) { s.DialTimeout = {}; },
       "kafka: invalid configuration (Net.DialTimeout must be > 0)"},
      {"any protocol version",
       [](auto& s) {
         s.Version = {0, 0, 0, 1};
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each row, so that changes do not add up from one row to the next.
    auto s = programDefaults();
    c.change(s);
    auto valid = s.validate();
    if (c.text.empty()) {
      EXPECT_TRUE(valid);
    } else {
      // This must be an ASSERT: the next lines read error(), which has a value only when
      // validation failed. It ends the whole test, so later rows are not run after such a failure.
      ASSERT_FALSE(valid);
      EXPECT_EQ(valid.error().kind, ErrorKind::Configuration);
      EXPECT_EQ(valid.error().text, c.text);
    }
  }
}

}  // namespace
}  // namespace op::kafka
