#include "app/run_settings.h"

#include <cstdlib>

#include "app/decimal_integer.h"
#include "app/duration.h"
#include "app/protocol_version_text.h"

namespace op {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> splitAtCommas(std::string_view text) {
  std::vector<std::string> pieces;
  for (;;) {
    size_t comma = text.find(',');
    pieces.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return pieces;
    text.remove_prefix(comma + 1);
  }
}

std::vector<std::string> resolveBrokers(const config& cfg, const EnvLookup& env) {
  std::string_view variable = env("KAFKA_BROKERS");
  if (!variable.empty()) return splitAtCommas(variable);
  if (!cfg.Kafka.Brokers.empty()) {
    // Joined and split again, so a file entry holding a comma gives several addresses.
    std::string joined;
    for (size_t i = 0; i < cfg.Kafka.Brokers.size(); ++i) {
      if (i != 0) joined.push_back(',');
      joined.append(cfg.Kafka.Brokers[i]);
    }
    return splitAtCommas(joined);
  }
  return {"localhost:9092"};
}

// A retry variable counts only when it is a decimal integer of at least 1.
std::optional<int64_t> positiveVariable(const EnvLookup& env, const char* name) {
  auto value = parseDecimalInteger(env(name));
  if (value && *value >= 1) return value;
  return std::nullopt;
}

// SEND_INTERVAL counts only when it is a duration text; any other value is passed over.
std::optional<std::chrono::nanoseconds> intervalVariable(const EnvLookup& env) {
  auto parsed = parseDuration(env("SEND_INTERVAL"));
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Milliseconds to nanoseconds in int64 arithmetic that wraps on overflow; a wrapped negative
// result is refused later by the producer's settings validation.
std::chrono::nanoseconds millisToNanos(int64_t millis) {
  return std::chrono::nanoseconds{
      static_cast<int64_t>(static_cast<uint64_t>(millis) * uint64_t{1'000'000})};
}

}  // namespace

EnvLookup processEnvironment() {
  return [](const char* name) -> std::string_view {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view{} : std::string_view{value};
  };
}

std::string startupMessage(const runSettings& settings) {
  std::string message = "启动订单生产者: brokers=[";
  for (size_t i = 0; i < settings.brokers.size(); ++i) {
    if (i != 0) message.push_back(' ');
    message.append(settings.brokers[i]);
  }
  message.append("], topic=");
  message.append(settings.topic);
  message.append(", 发送间隔=");
  message.append(formatDuration(settings.sendInterval));
  return message;
}

Result<runSettings> resolveRunSettings(const config& cfg, const EnvLookup& env,
                                       const LogLine& log) {
  runSettings settings;
  settings.brokers = resolveBrokers(cfg, env);

  std::string_view topic = env("KAFKA_TOPIC");
  if (!topic.empty()) {
    settings.topic = topic;
  } else if (!cfg.Kafka.Topic.empty()) {
    settings.topic = cfg.Kafka.Topic;
  } else {
    settings.topic = "orders";
  }

  if (auto fromVariable = intervalVariable(env)) {
    settings.sendInterval = *fromVariable;
  } else if (cfg.Kafka.SendInterval.empty()) {
    settings.sendInterval = 1s;
  } else {
    auto fromFile = parseDuration(cfg.Kafka.SendInterval);
    if (!fromFile) {
      return std::unexpected(configurationError("无效的发送间隔: " + fromFile.error().text));
    }
    settings.sendInterval = *fromFile;
  }

  log(startupMessage(settings));

  std::string_view versionVariable = env("KAFKA_VERSION");
  if (!versionVariable.empty()) {
    auto version = parseProtocolVersion(versionVariable);
    if (!version) {
      return std::unexpected(configurationError("无效的Kafka版本: " + version.error().text));
    }
    settings.version = *version;
  } else {
    settings.version = kafka::kV0_10_0_0;
  }

  settings.retryMax = positiveVariable(env, "KAFKA_RETRY_MAX").value_or(cfg.Kafka.RetryMax);
  settings.retryBackoff = millisToNanos(
      positiveVariable(env, "KAFKA_RETRY_BACKOFF_MS").value_or(cfg.Kafka.RetryBackoffMs));
  return settings;
}

kafka::producerSettings producerSettingsFor(const runSettings& settings) {
  kafka::producerSettings producer;
  producer.ReturnSuccesses = true;
  producer.Version = settings.version;
  producer.RetryMax = settings.retryMax;
  producer.RetryBackoff = settings.retryBackoff;
  return producer;
}

}  // namespace op
