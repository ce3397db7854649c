/*
 * Exercises how the producer's run settings are resolved from environment variables, the config
 * record and built-in defaults, and what is logged on the way. A Fixture holds the inputs and
 * collects the log; a test fills it, calls resolve() and compares the result, the start-up line or
 * the error text. The order of steps matters: a bad interval fails before the start-up line is
 * written, a bad protocol version after it. The last test carries run settings over into the Kafka
 * producer's settings.
 */
#include "app/run_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace op {
namespace {

using namespace std::chrono_literals;

// An environment made of a map, and the log lines that resolution writes.
struct Fixture {
  std::map<std::string, std::string> vars;
  config cfg;
  std::vector<std::string> lines;

  Result<runSettings> resolve() {
    // An unset variable and one set to the empty string both come out as an empty view. The view
    // points into `vars`, so the map must stay unchanged while resolution runs.
    EnvLookup env = [this](const char* name) -> std::string_view {
      auto it = vars.find(name);
      return it == vars.end() ? std::string_view{} : std::string_view{it->second};
    };
    return resolveRunSettings(cfg, env, [this](std::string_view m) { lines.emplace_back(m); });
  }
};

TEST(ResolveRunSettings, DefaultsWithNothingGiven) {
  Fixture f;
  auto settings = f.resolve();
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->brokers, std::vector<std::string>{"localhost:9092"});
  EXPECT_EQ(settings->topic, "orders");
  EXPECT_EQ(settings->sendInterval, 1s);
  EXPECT_EQ(settings->version, kafka::kV0_10_0_0);
  EXPECT_EQ(settings->retryMax, 0);
  EXPECT_EQ(settings->retryBackoff, 0ns);
  EXPECT_EQ(f.lines, std::vector<std::string>{
                         "启动订单生产者: brokers=[localhost:9092], topic=orders, 发送间隔=1s"});
}

TEST(ResolveRunSettings, BrokerListSources) {
  struct Case {
    const char* variable;  // nullptr: unset
    std::vector<std::string> file;
    std::vector<std::string> brokers;
    const char* printed;
  };
  // Only commas split, and nothing is trimmed or dropped: "a:1, b:2" keeps the space in " b:2",
  // hence two spaces in the printed list, and "," gives two empty brokers. Commas inside a file
  // entry split as well, so two entries give three brokers. The default applies to an empty list,
  // not to a list that holds one empty string.
  const Case cases[] = {
      {"a:1,b:2", {}, {"a:1", "b:2"}, "[a:1 b:2]"},
      {"a:1, b:2", {}, {"a:1", " b:2"}, "[a:1  b:2]"},
      {"a:1,", {}, {"a:1", ""}, "[a:1 ]"},
      {",", {}, {"", ""}, "[ ]"},
      {"env:1", {"file:1"}, {"env:1"}, "[env:1]"},
      {"", {"file:1", "file:2"}, {"file:1", "file:2"}, "[file:1 file:2]"},
      {nullptr, {"x:1,y:2", "z:3"}, {"x:1", "y:2", "z:3"}, "[x:1 y:2 z:3]"},
      {nullptr, {""}, {""}, "[]"},
      {nullptr, {}, {"localhost:9092"}, "[localhost:9092]"},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (c.variable != nullptr) f.vars["KAFKA_BROKERS"] = c.variable;
    f.cfg.Kafka.Brokers = c.file;
    auto settings = f.resolve();
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->brokers, c.brokers) << (c.variable ? c.variable : "(unset)");
    ASSERT_EQ(f.lines.size(), 1u);
    EXPECT_EQ(f.lines[0],
              std::string("启动订单生产者: brokers=") + c.printed + ", topic=orders, 发送间隔=1s");
  }
}

TEST(ResolveRunSettings, TopicPrecedence) {
  struct Case {
    const char* variable;
    const char* file;
    const char* topic;
  };
  // Empty text counts as not given at both levels, so the choice falls from variable to file to
  // the default.
  const Case cases[] = {{"env", "file", "env"}, {"", "file", "file"}, {"", "", "orders"}};
  for (const Case& c : cases) {
    Fixture f;
    f.vars["KAFKA_TOPIC"] = c.variable;
    f.cfg.Kafka.Topic = c.file;
    auto settings = f.resolve();
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->topic, c.topic);
  }
}

TEST(ResolveRunSettings, SendIntervalSources) {
  struct Case {
    const char* variable;  // nullptr: unset
    const char* file;
    std::chrono::nanoseconds interval;
    const char* printed;
  };
  // The printed interval is the parsed value formatted again, not the source text: 90s shows as
  // 1m30s. "0" is a valid duration and beats the file's 2s, and -5s is taken over with its sign.
  const Case cases[] = {
      {"500ms", "", 500ms, "500ms"},
      {"90s", "2s", 90s, "1m30s"},
      {"1.5h", "", 90min, "1h30m0s"},
      {"0", "2s", 0s, "0s"},
      {"-5s", "2s", -5s, "-5s"},
      {"10", "2s", 2s, "2s"},  // not a duration text: falls through silently
      {"abc", "", 1s, "1s"},   // ... to the default when the file gives none
      {"", "3s", 3s, "3s"},
      {nullptr, "", 1s, "1s"},
      {"1s", "abc", 1s, "1s"},  // the file is not looked at when the variable is valid
  };
  for (const Case& c : cases) {
    Fixture f;
    if (c.variable != nullptr) f.vars["SEND_INTERVAL"] = c.variable;
    f.cfg.Kafka.SendInterval = c.file;
    auto settings = f.resolve();
    ASSERT_TRUE(settings.has_value()) << settings.error().text;
    EXPECT_EQ(settings->sendInterval, c.interval) << (c.variable ? c.variable : "(unset)");
    ASSERT_EQ(f.lines.size(), 1u);
    EXPECT_EQ(f.lines[0], std::string("启动订单生产者: brokers=[localhost:9092], topic=orders, "
                                      "发送间隔=") +
                              c.printed);
  }
}

TEST(ResolveRunSettings, InvalidFileIntervalIsFatalBeforeTheStartupLine) {
  Fixture f;
  // "10" has no unit, so the variable is passed over and the file's text is read. An invalid text
  // there is an error and does not fall through to the default.
  f.vars["SEND_INTERVAL"] = "10";
  f.cfg.Kafka.SendInterval = "abc";
  auto settings = f.resolve();
  ASSERT_FALSE(settings.has_value());
  EXPECT_EQ(settings.error().text, R"(无效的发送间隔: invalid duration "abc")");
  EXPECT_TRUE(f.lines.empty());
}

TEST(ResolveRunSettings, ProtocolVersion) {
  Fixture f;
  f.cfg.Kafka.Version = "2.8.0";  // read from the file but without effect
  auto settings = f.resolve();
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->version, kafka::kV0_10_0_0);

  f.vars["KAFKA_VERSION"] = "2.8.0";
  // The file still says 2.8.0 from the first half; only the variable was added, so the changed
  // result comes from it alone.
  settings = f.resolve();
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->version, (kafka::protocolVersion{2, 8, 0, 0}));
}

TEST(ResolveRunSettings, InvalidVersionIsFatalAfterTheStartupLine) {
  Fixture f;
  // Four parts are refused here, although 2.8.0 with three is accepted and becomes {2, 8, 0, 0}.
  f.vars["KAFKA_VERSION"] = "2.8.0.0";
  auto settings = f.resolve();
  ASSERT_FALSE(settings.has_value());
  EXPECT_EQ(settings.error().text, "无效的Kafka版本: invalid version `2.8.0.0`");
  EXPECT_EQ(f.lines.size(), 1u);  // the start-up line came first
}

TEST(ResolveRunSettings, RetryVariablesCountOnlyFromOne) {
  struct Case {
    const char* variable;  // nullptr: unset
    int64_t file;
    int64_t expected;
  };
  // A variable counts if it is a plain decimal number of at least 1, with a plus sign and leading
  // zeros allowed; otherwise the file's value stands. That value is not held to the same limit, so
  // -1 comes through.
  const Case cases[] = {
      {"5", 2, 5},     {"+5", 2, 5},      {"005", 2, 5},   {"0", 2, 2},  {"-3", 2, 2},
      {"1_0", 2, 2},   {"0x10", 2, 2},    {"abc", 2, 2},   {" 5", 2, 2}, {"", 2, 2},
      {nullptr, 2, 2}, {nullptr, -1, -1}, {nullptr, 0, 0}, {"1", -1, 1},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (c.variable != nullptr) {
      f.vars["KAFKA_RETRY_MAX"] = c.variable;
      f.vars["KAFKA_RETRY_BACKOFF_MS"] = c.variable;
    }
    f.cfg.Kafka.RetryMax = c.file;
    f.cfg.Kafka.RetryBackoffMs = c.file;
    auto settings = f.resolve();
    ASSERT_TRUE(settings.has_value());
    const char* shown = c.variable ? c.variable : "(unset)";
    EXPECT_EQ(settings->retryMax, c.expected) << shown;
    EXPECT_EQ(settings->retryBackoff, std::chrono::milliseconds(c.expected)) << shown;
  }
}

TEST(ResolveRunSettings, BackoffMillisecondsWrapLikeInt64) {
  Fixture f;
  f.vars["KAFKA_RETRY_BACKOFF_MS"] = "250";
  EXPECT_EQ(f.resolve()->retryBackoff, 250ms);

  // 2^63 / 10^6 rounded up: the product leaves int64 and wraps to a negative count.
  f.vars["KAFKA_RETRY_BACKOFF_MS"] = "9223372036855";
  auto wrapped = f.resolve();
  ASSERT_TRUE(wrapped.has_value());
  // Multiplied as unsigned, where wrapping is defined: 9223372036855000000 is 224192 above 2^63,
  // so the signed count is -9223372036854551616.
  EXPECT_EQ(wrapped->retryBackoff.count(),
            static_cast<int64_t>(uint64_t{9223372036855} * 1'000'000u));
  EXPECT_LT(wrapped->retryBackoff.count(), 0);
}

TEST(ProducerSettingsFor, SetsTheFourFieldsAndKeepsTheRest) {
  runSettings run;
  run.version = {2, 8, 0, 0};
  run.retryMax = 0;
  run.retryBackoff = 0ns;
  kafka::producerSettings settings = producerSettingsFor(run);
  // A default-built record serves as the yardstick, so the untouched fields are compared without
  // writing their values down here.
  kafka::producerSettings defaults;
  EXPECT_TRUE(settings.ReturnSuccesses);
  EXPECT_EQ(settings.Version, run.version);
  EXPECT_EQ(settings.RetryMax, 0);  // replaces the default 3 even when 0
  EXPECT_EQ(settings.RetryBackoff, 0ns);
  EXPECT_EQ(settings.ReturnErrors, defaults.ReturnErrors);
  EXPECT_EQ(settings.RequiredAcks, defaults.RequiredAcks);
  EXPECT_EQ(settings.ProduceTimeout, defaults.ProduceTimeout);
  EXPECT_EQ(settings.ClientID, defaults.ClientID);
}

}  // namespace
}  // namespace op
