/*
 * Checks producer settings before any use of them and reports the first rule broken as an
 * InvalidConfig error. validate() runs from the two report switches through network, metadata and
 * producer limits to the client identifier, then hands over to validateSecurity(), which can also
 * run alone. Neither changes the settings, so a caller may repeat them freely. When several
 * settings are wrong, the order of the tests decides which text the caller sees.
 */
#include "kafka/producer_settings.h"

namespace op::kafka {
namespace {

// Client identifiers are short ASCII names: letters, digits, '.', '_' and '-'. The request
// header carries the identifier with a 16-bit length, which bounds it.
bool validClientId(const std::string& id) {
  // 0x7fff is 32767, the largest signed 16-bit value: a name of that many bytes passes, one byte
  // more fails.
  if (id.empty() || id.size() > 0x7fff) return false;
  // Unsigned, so the bytes of a non-ASCII letter compare as 128 and above and fall outside every
  // range.
  for (unsigned char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<void> producerSettings::validateSecurity() const {
  auto refuse = [](std::string what) { return std::unexpected(invalidConfig(std::move(what))); };
  const SecuritySettings& s = Security;
  const std::string protocol(protocolName(s.protocol));
  // Credentials are looked at only under a SASL protocol, so a leftover user name does not make a
  // plain connection fail.
  if (s.saslInUse()) {
    if (!s.sasl.mechanism) {
      return refuse(protocol +
                    " needs a SASL mechanism: set kafka.sasl.mechanism or KAFKA_SASL_MECHANISM");
    }
    if (s.sasl.user.empty()) {
      return refuse(protocol +
                    " needs a user name: set kafka.sasl.username or KAFKA_SASL_USERNAME");
    }
    if (s.sasl.password.empty()) {
      return refuse(protocol +
                    " needs a password: set KAFKA_SASL_PASSWORD, KAFKA_SASL_PASSWORD_FILE or "
                    "kafka.sasl.password_file");
    }
    if (!Version.atLeast(kV0_10_0_0)) {
      return refuse("SASL needs protocol version 0.10.0.0 or later, not " + Version.text());
    }
  }
  // The two emptiness tests differ only when exactly one file is set: certificate given and key
  // missing is false != true, which is refused, while both or neither pass.
  if (s.tlsInUse() && s.tls.certFile.empty() != s.tls.keyFile.empty()) {
    // An empty certificate here means that the key was given alone.
    return refuse(s.tls.certFile.empty()
                      ? "a client key (kafka.tls.key_file, KAFKA_TLS_KEY_FILE) needs its "
                        "certificate (kafka.tls.cert_file, KAFKA_TLS_CERT_FILE)"
                      : "a client certificate (kafka.tls.cert_file, KAFKA_TLS_CERT_FILE) needs "
                        "its key (kafka.tls.key_file, KAFKA_TLS_KEY_FILE)");
  }
  return {};
}

Result<void> producerSettings::validate() const {
  auto refuse = [](const char* what) { return std::unexpected(invalidConfig(what)); };

  // A synchronous producer needs both reports: the outcome of every message comes back.
  if (!ReturnErrors)
    return refuse("Producer.Return.Errors must be true to be used in a SyncProducer");
  if (!ReturnSuccesses) {
    return refuse("Producer.Return.Successes must be true to be used in a SyncProducer");
  }

  // Network.
  if (MaxOpenRequests <= 0) return refuse("Net.MaxOpenRequests must be > 0");
  if (DialTimeout <= 0ns) return refuse("Net.DialTimeout must be > 0");
  if (ReadTimeout <= 0ns) return refuse("Net.ReadTimeout must be > 0");
  if (WriteTimeout <= 0ns) return refuse("Net.WriteTimeout must be > 0");
  // Zero passes here, and is the default; only a negative value is refused.
  if (KeepAlive < 0ns) return refuse("Net.KeepAlive must be >= 0");

  // Metadata.
  if (MetadataRetryMax < 0) return refuse("Metadata.Retry.Max must be >= 0");
  if (MetadataRetryBackoff < 0ns) return refuse("Metadata.Retry.Backoff must be >= 0");
  if (MetadataRefreshFrequency < 0ns) return refuse("Metadata.RefreshFrequency must be >= 0");

  // Producer.
  if (MaxMessageBytes <= 0) return refuse("Producer.MaxMessageBytes must be > 0");
  // acks 0 gets no answer at all, which a synchronous producer could never report.
  if (RequiredAcks != 1 && RequiredAcks != -1) {
    return refuse("Producer.RequiredAcks must be 1 or -1");
  }
  if (ProduceTimeout <= 0ms) return refuse("Producer.Timeout must be > 0");
  if (RetryMax < 0) return refuse("Producer.Retry.Max must be >= 0");
  if (RetryBackoff < 0ns) return refuse("Producer.Retry.Backoff must be >= 0");

  // The identifier is tested ahead of the security settings, so its error hides any of theirs.
  if (!validClientId(ClientID)) return refuse("ClientID is invalid");
  return validateSecurity();
}

}  // namespace op::kafka
