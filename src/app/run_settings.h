#pragma once
// runSettings: the effective settings of one run, resolved once at start-up from the
// environment, the configuration record and the built-in defaults, and constant afterwards.
//
// resolveRunSettings runs the start-up steps after loading, in this order:
//   brokers   KAFKA_BROKERS if non-empty, else the file's list joined with "," if it has an
//             element, else "localhost:9092"; then split at every "," (nothing trimmed, empty
//             pieces kept);
//   topic     KAFKA_TOPIC, else the file's topic, else "orders";
//   interval  SEND_INTERVAL if it is a duration text (else silently passed over), else the
//             file's send_interval ("" gives 1s; an invalid one is fatal);
//   the start-up line "启动订单生产者: brokers=[...], topic=..., 发送间隔=..." is logged here;
//   version   KAFKA_VERSION parsed if non-empty (fatal when it does not parse), else 0.10.0.0;
//   retries   KAFKA_RETRY_MAX if a decimal integer >= 1, else the file's retry_max unchanged;
//   backoff   KAFKA_RETRY_BACKOFF_MS if a decimal integer >= 1, else the file's
//             retry_backoff_ms, in milliseconds (times 1,000,000, wrapping like int64);
//   security  KAFKA_SECURITY_PROTOCOL, else kafka.security_protocol, else PLAINTEXT (any letter
//             case; an unknown name is fatal); with TLS the kafka.tls keys (each but verify
//             under its KAFKA_TLS_* variable), with SASL the mechanism, user and password
//             (KAFKA_SASL_PASSWORD, else the file of KAFKA_SASL_PASSWORD_FILE, else that of
//             kafka.sasl.password_file, read here, once). Settings that the protocol does not
//             use are not read. Fatal: "无效的安全设置: ..." (an unknown protocol or
//             mechanism, an unreadable password file). When the protocol is not PLAINTEXT one
//             more line is logged: "安全连接: protocol=..., mechanism=..., user=..." and
//             ", 证书验证=关闭" when verification is off; never the password.
// An unset and an empty variable are alike. A fatal failure comes back as the complete log
// message ("无效的发送间隔: ..." or "无效的Kafka版本: ..."); the caller logs it and exits.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/config.h"
#include "config/load_config.h"
#include "kafka/producer_settings.h"
#include "kafka/wire/protocol_version.h"

namespace op {

struct runSettings {
  std::vector<std::string> brokers;
  std::string topic;
  std::chrono::nanoseconds sendInterval{0};
  kafka::protocolVersion version;
  int64_t retryMax = 0;
  std::chrono::nanoseconds retryBackoff{0};
  kafka::SecuritySettings security;

  bool operator==(const runSettings&) const = default;
};

// Returns the variable's value, or an empty text when it is unset. The returned view must stay
// valid until resolveRunSettings returns.
using EnvLookup = std::function<std::string_view(const char* name)>;

// The process environment (getenv).
EnvLookup processEnvironment();

// Where a setting's value came from, told once per variable, in the order of the steps above.
enum class SettingSource { Environment, File, Default };
struct SettingNote {
  std::string_view variable;  // "KAFKA_BROKERS", "KAFKA_TOPIC", "SEND_INTERVAL", ...
  SettingSource source;
  // Why a non-empty variable was passed over: the duration parser's error text, or "not a
  // decimal integer of at least 1"; empty when the variable was used or empty. Valid during the
  // call only.
  std::string_view passedOver;
};
using SettingNotes = std::function<void(const SettingNote&)>;

// `notes` (may be empty) hears of each setting resolved before a fatal failure stops the steps.
Result<runSettings> resolveRunSettings(const config& cfg, const EnvLookup& env, const LogLine& log,
                                       const SettingNotes& notes = {});

// The interval, version and retry steps alone, with the same results and fatal messages, for a
// caller that goes on after a fatal failure to learn about the later steps too.
Result<std::chrono::nanoseconds> resolveSendInterval(const config& cfg, const EnvLookup& env,
                                                     const SettingNotes& notes = {});
Result<kafka::protocolVersion> resolveProtocolVersion(const EnvLookup& env,
                                                      const SettingNotes& notes = {});
// The retry limit and backoff steps alone, into `settings`.
void resolveRetries(const config& cfg, const EnvLookup& env, runSettings& settings,
                    const SettingNotes& notes = {});

// The security step alone (after a fatal failure of an earlier step, or for order-lines).
Result<kafka::SecuritySettings> resolveSecurity(const config& cfg, const EnvLookup& env,
                                                const SettingNotes& notes = {});
// The line logged after the start-up line when the protocol is not PLAINTEXT; empty for it.
std::string securityMessage(const kafka::SecuritySettings& security);

// The broker addresses as the start-up line shows them: "[a b c]".
std::string brokerListText(const std::vector<std::string>& brokers);
// The start-up message for these settings (without the timestamp).
std::string startupMessage(const runSettings& settings);

// The producer's settings: defaults, with report of successes on and the version, retry limit
// and retry backoff of `settings`, and its security settings.
kafka::producerSettings producerSettingsFor(const runSettings& settings);

}  // namespace op
