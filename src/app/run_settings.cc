/*
 * Works out the settings of a run, in general taking an environment variable first, then the
 * configuration file, then a default. One entry function calls a resolver for each group of
 * settings, fills a single record and logs the start-up line partway through. The resolvers report
 * the source they chose through an optional callback, and failures travel up as error results.
 * Variables are read through a lookup function that gives empty text for an unset name, so a
 * variable set to nothing counts as unset.
 */
#include "app/run_settings.h"

#include <cstdlib>

#include "app/decimal_integer.h"
#include "app/duration.h"
#include "app/password_file.h"
#include "app/protocol_version_text.h"

namespace op {
namespace {

using namespace std::chrono_literals;

// Empty pieces and blanks are kept: "a,,b" gives "a", "" and "b", and empty text gives one empty
// piece. Without a further comma, the length npos makes substr take the rest.
std::vector<std::string> splitAtCommas(std::string_view text) {
  std::vector<std::string> pieces;
  for (;;) {
    size_t comma = text.find(',');
    pieces.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return pieces;
    text.remove_prefix(comma + 1);
  }
}

// An empty callback means that no notes are wanted, so resolvers pass it along without testing it.
void note(const SettingNotes& notes, std::string_view variable, SettingSource source,
          std::string_view passedOver = {}) {
  if (notes) notes(SettingNote{variable, source, passedOver});
}

std::vector<std::string> resolveBrokers(const config& cfg, const EnvLookup& env,
                                        const SettingNotes& notes) {
  std::string_view variable = env("KAFKA_BROKERS");
  // Makes the same tests in the same order as the returns below; change them together, or the note
  // will name the wrong source.
  SettingSource source = !variable.empty()            ? SettingSource::Environment
                         : !cfg.Kafka.Brokers.empty() ? SettingSource::File
                                                      : SettingSource::Default;
  note(notes, "KAFKA_BROKERS", source);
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
std::optional<int64_t> positiveVariable(const EnvLookup& env, const char* name,
                                        const SettingNotes& notes, bool fileGivesIt) {
  // Returning nothing sends the caller to the file's value. Texts such as "0", "-3" or "5x" are
  // passed over with a note and do not stop the start-up.
  std::string_view text = env(name);
  auto value = parseDecimalInteger(text);
  if (value && *value >= 1) {
    note(notes, name, SettingSource::Environment);
    return value;
  }
  // An empty variable fails to parse as well, but it is absent rather than wrong, so its note
  // carries no reason.
  note(notes, name, fileGivesIt ? SettingSource::File : SettingSource::Default,
       text.empty() ? "" : "not a decimal integer of at least 1");
  return std::nullopt;
}

// Milliseconds to nanoseconds in int64 arithmetic that wraps on overflow; a wrapped negative
// result is refused later by the producer's settings validation.
std::chrono::nanoseconds millisToNanos(int64_t millis) {
  // Multiplied as unsigned because signed overflow is undefined behaviour. 250 becomes
  // 250'000'000.
  return std::chrono::nanoseconds{
      static_cast<int64_t>(static_cast<uint64_t>(millis) * uint64_t{1'000'000})};
}

}  // namespace

// getenv returns null for an unset name, and a string_view must not be built from null. The view
// points into the process environment, so it holds only until that variable is changed.
EnvLookup processEnvironment() {
  return [](const char* name) -> std::string_view {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view{} : std::string_view{value};
  };
}

// Two addresses print as "[a:9092 b:9092]", and an empty list as "[]".
std::string brokerListText(const std::vector<std::string>& brokers) {
  std::string text = "[";
  for (size_t i = 0; i < brokers.size(); ++i) {
    if (i != 0) text.push_back(' ');
    text.append(brokers[i]);
  }
  text.push_back(']');
  return text;
}

// With nothing configured the line ends in "brokers=[localhost:9092], topic=orders, 发送间隔=1s".
std::string startupMessage(const runSettings& settings) {
  std::string message = "启动订单生产者: brokers=";
  message.append(brokerListText(settings.brokers));
  message.append(", topic=");
  message.append(settings.topic);
  message.append(", 发送间隔=");
  message.append(formatDuration(settings.sendInterval));
  return message;
}

// A malformed variable is not fatal: its error text becomes the passed-over reason and the file or
// the default decides. A malformed file value is fatal. With "5" in SEND_INTERVAL and "2s" in the
// file, the note says that the unit is missing and the result is 2s.
Result<std::chrono::nanoseconds> resolveSendInterval(const config& cfg, const EnvLookup& env,
                                                     const SettingNotes& notes) {
  std::string_view intervalVariable = env("SEND_INTERVAL");
  std::string passedOver;  // why a set variable was not used; empty when it is unset
  if (!intervalVariable.empty()) {
    auto fromVariable = parseDuration(intervalVariable);
    if (fromVariable) {
      note(notes, "SEND_INTERVAL", SettingSource::Environment);
      return *fromVariable;
    }
    passedOver = fromVariable.error().text;
  }
  if (cfg.Kafka.SendInterval.empty()) {
    note(notes, "SEND_INTERVAL", SettingSource::Default, passedOver);
    return 1s;
  }
  note(notes, "SEND_INTERVAL", SettingSource::File, passedOver);
  auto fromFile = parseDuration(cfg.Kafka.SendInterval);
  if (!fromFile) return configurationFailure("无效的发送间隔: " + fromFile.error().text);
  return *fromFile;
}

// Here a malformed variable is fatal, unlike the send interval, and the file is not consulted. The
// note is given before parsing, so it appears even when the version is then refused.
Result<kafka::protocolVersion> resolveProtocolVersion(const EnvLookup& env,
                                                      const SettingNotes& notes) {
  std::string_view versionVariable = env("KAFKA_VERSION");
  if (versionVariable.empty()) {
    note(notes, "KAFKA_VERSION", SettingSource::Default);
    return kafka::kV0_10_0_0;
  }
  note(notes, "KAFKA_VERSION", SettingSource::Environment);
  auto version = parseProtocolVersion(versionVariable);
  if (!version) return configurationFailure("无效的Kafka版本: " + version.error().text);
  return *version;
}

// The record is filled step by step and returned only when the whole chain succeeds; the first
// failure drops it and passes the error on.
Result<runSettings> resolveRunSettings(const config& cfg, const EnvLookup& env, const LogLine& log,
                                       const SettingNotes& notes) {
  runSettings settings;
  settings.brokers = resolveBrokers(cfg, env, notes);

  std::string_view topic = env("KAFKA_TOPIC");
  if (!topic.empty()) {
    note(notes, "KAFKA_TOPIC", SettingSource::Environment);
    settings.topic = topic;
  } else if (!cfg.Kafka.Topic.empty()) {
    note(notes, "KAFKA_TOPIC", SettingSource::File);
    settings.topic = cfg.Kafka.Topic;
  } else {
    note(notes, "KAFKA_TOPIC", SettingSource::Default);
    settings.topic = "orders";
  }

  auto interval = resolveSendInterval(cfg, env, notes);
  if (!interval) return std::unexpected(interval.error());
  settings.sendInterval = *interval;

  // The place of this line shows in the log: a bad interval fails without it, while a bad version
  // or security setting fails after it.
  log(startupMessage(settings));

  auto version = resolveProtocolVersion(env, notes);
  if (!version) return std::unexpected(version.error());
  settings.version = *version;

  resolveRetries(cfg, env, settings, notes);

  auto security = resolveSecurity(cfg, env, notes);
  if (!security) return std::unexpected(security.error());
  settings.security = std::move(*security);
  if (auto line = securityMessage(settings.security); !line.empty()) log(line);
  return settings;
}

namespace {

// A text setting: the variable if non-empty, else the file's value (maybe empty).
std::string_view textSetting(const EnvLookup& env, const char* variable, std::string_view file,
                             const SettingNotes& notes) {
  // The result is a view into the environment or into the caller's file value, so it must not
  // outlive either.
  std::string_view value = env(variable);
  if (!value.empty()) {
    note(notes, variable, SettingSource::Environment);
    return value;
  }
  note(notes, variable, file.empty() ? SettingSource::Default : SettingSource::File);
  return file;
}

// The prefix has the same words as kSecurityFailedText in fatal_texts.h but is written out here,
// so a change to one must be made in both.
std::unexpected<Error> securityFailure(std::string reason) {
  return configurationFailure("无效的安全设置: " + reason);
}

// Where a name came from, for the failure text.
std::string origin(const EnvLookup& env, const char* variable, std::string_view key) {
  // Repeats the choice made by textSetting, so the error names the place where the bad value was
  // set: the variable when it is non-empty, else the file key.
  return env(variable).empty() ? std::string(key) : std::string(variable);
}

}  // namespace

// The protocol decides what is read at all. Settings of a part that is not in use are neither
// checked nor noted, so an unknown mechanism name causes no failure while saslInUse() is false.
Result<kafka::SecuritySettings> resolveSecurity(const config& cfg, const EnvLookup& env,
                                                const SettingNotes& notes) {
  kafka::SecuritySettings out;
  const KafkaSection& k = cfg.Kafka;
  std::string_view protocol =
      textSetting(env, "KAFKA_SECURITY_PROTOCOL", k.SecurityProtocol, notes);
  // An empty protocol leaves the value that SecuritySettings starts with.
  if (!protocol.empty()) {
    auto parsed = kafka::parseSecurityProtocol(protocol);
    if (!parsed) {
      return securityFailure(origin(env, "KAFKA_SECURITY_PROTOCOL", "kafka.security_protocol") +
                             ": unknown security protocol " + quoteEscapingNonAscii(protocol) +
                             "; expected PLAINTEXT, SSL, SASL_PLAINTEXT or SASL_SSL");
    }
    out.protocol = *parsed;
  }
  if (out.tlsInUse()) {
    out.tls.caFile = textSetting(env, "KAFKA_TLS_CA_FILE", k.Tls.CaFile, notes);
    out.tls.certFile = textSetting(env, "KAFKA_TLS_CERT_FILE", k.Tls.CertFile, notes);
    out.tls.keyFile = textSetting(env, "KAFKA_TLS_KEY_FILE", k.Tls.KeyFile, notes);
    out.tls.serverName = textSetting(env, "KAFKA_TLS_SERVER_NAME", k.Tls.ServerName, notes);
    // Verification is set by the file alone, with no variable or note, and stays on when the key
    // is absent.
    out.tls.verify = k.Tls.Verify.value_or(true);
  }
  if (!out.saslInUse()) return out;

  std::string_view mechanism = textSetting(env, "KAFKA_SASL_MECHANISM", k.Sasl.Mechanism, notes);
  // A missing mechanism is not an error here and stays unset; only a name that cannot be parsed
  // fails.
  if (!mechanism.empty()) {
    out.sasl.mechanism = kafka::parseSaslMechanism(mechanism);
    if (!out.sasl.mechanism) {
      return securityFailure(origin(env, "KAFKA_SASL_MECHANISM", "kafka.sasl.mechanism") +
                             ": unknown SASL mechanism " + quoteEscapingNonAscii(mechanism) +
                             "; expected PLAIN, SCRAM-SHA-256 or SCRAM-SHA-512");
    }
  }
  out.sasl.user = textSetting(env, "KAFKA_SASL_USERNAME", k.Sasl.Username, notes);

  // The password: the variable, else a file. Nothing of it is noted or logged.
  if (std::string_view password = env("KAFKA_SASL_PASSWORD"); !password.empty()) {
    // The variable wins even when a password file is named too; that file is then neither opened
    // nor noted.
    out.sasl.password = Secret(std::string(password));
    return out;
  }
  std::string_view file = textSetting(env, "KAFKA_SASL_PASSWORD_FILE", k.Sasl.PasswordFile, notes);
  if (file.empty()) return out;  // no password: the producer's validation names what is missing
  auto read = readPasswordFile(std::string(file));
  // The reason comes from readPasswordFile, whose texts hold the path and the system's message but
  // no file content.
  if (!read) {
    return securityFailure("the SASL password file (" +
                           origin(env, "KAFKA_SASL_PASSWORD_FILE", "kafka.sasl.password_file") +
                           ") cannot be read: " + read.error().text);
  }
  out.sasl.password = std::move(*read);
  return out;
}

// Returns empty text for plaintext, which the caller takes as "log nothing". The password is left
// out, and an unset mechanism prints as an empty field.
std::string securityMessage(const kafka::SecuritySettings& security) {
  if (security.protocol == kafka::SecurityProtocol::Plaintext) return {};
  std::string message = "安全连接: protocol=";
  message.append(kafka::protocolName(security.protocol));
  if (security.saslInUse()) {
    message.append(", mechanism=");
    if (security.sasl.mechanism) message.append(kafka::mechanismName(*security.sasl.mechanism));
    message.append(", user=").append(security.sasl.user);
  }
  // Only disabled verification is mentioned, so a line without this part means that it is on or
  // that TLS is not in use.
  if (security.tlsInUse() && !security.tls.verify) message.append(", 证书验证=关闭");
  return message;
}

// The minimum of 1 applies to the variables only; the file's value is taken as it stands, 0
// included. KAFKA_RETRY_MAX "0" with 5 in the file therefore gives 5.
void resolveRetries(const config& cfg, const EnvLookup& env, runSettings& settings,
                    const SettingNotes& notes) {
  // The file "gives" a retry value when it is not zero: an explicit 0 and an absent key are alike.
  settings.retryMax = positiveVariable(env, "KAFKA_RETRY_MAX", notes, cfg.Kafka.RetryMax != 0)
                          .value_or(cfg.Kafka.RetryMax);
  settings.retryBackoff = millisToNanos(
      positiveVariable(env, "KAFKA_RETRY_BACKOFF_MS", notes, cfg.Kafka.RetryBackoffMs != 0)
          .value_or(cfg.Kafka.RetryBackoffMs));
}

// The argument is const, so the caller's password stays in place and is the caller's to wipe, as
// runOrderProducer does after opening. Brokers are not part of the result and are handed to
// openProducer separately.
kafka::producerSettings producerSettingsFor(const runSettings& settings) {
  kafka::producerSettings producer;
  producer.ReturnSuccesses = true;
  producer.Version = settings.version;
  producer.RetryMax = settings.retryMax;
  producer.RetryBackoff = settings.retryBackoff;
  producer.Security = settings.security;
  return producer;
}

}  // namespace op
