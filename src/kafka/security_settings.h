#pragma once
// SecuritySettings: how every broker connection is secured. PLAINTEXT (the default) is plain
// TCP with no authentication; SSL wraps each connection in TLS; SASL_PLAINTEXT authenticates
// each connection with SASL over plain TCP; SASL_SSL does both, SASL inside TLS. The names are
// Kafka's own. Settings that the chosen protocol does not use are ignored.

#include <optional>
#include <string>
#include <string_view>

#include "common/secret.h"

namespace op::kafka {

enum class SecurityProtocol { Plaintext, Ssl, SaslPlaintext, SaslSsl };
enum class SaslMechanism { Plain, ScramSha256, ScramSha512 };

// Kafka's names ("PLAINTEXT", "SCRAM-SHA-256", ...).
std::string_view protocolName(SecurityProtocol protocol);
std::string_view mechanismName(SaslMechanism mechanism);
// The protocol or mechanism that a name gives, in any letter case; nullopt for none.
std::optional<SecurityProtocol> parseSecurityProtocol(std::string_view name);
std::optional<SaslMechanism> parseSaslMechanism(std::string_view name);

bool usesTls(SecurityProtocol protocol);
bool usesSasl(SecurityProtocol protocol);

struct TlsSettings {
  std::string caFile;      // empty: the system's trust store
  std::string certFile;    // client certificate chain (mutual TLS); empty: none
  std::string keyFile;     // its key; given together with certFile
  std::string serverName;  // the name verified in every certificate; empty: each address's host
  bool verify = true;      // false: neither the chain nor the name is verified

  bool operator==(const TlsSettings&) const = default;
};

struct SaslSettings {
  std::optional<SaslMechanism> mechanism;  // required with SASL_*
  std::string user;
  Secret password;

  bool operator==(const SaslSettings&) const = default;
};

struct SecuritySettings {
  SecurityProtocol protocol = SecurityProtocol::Plaintext;
  TlsSettings tls;
  SaslSettings sasl;

  bool operator==(const SecuritySettings&) const = default;

  bool tlsInUse() const { return usesTls(protocol); }
  bool saslInUse() const { return usesSasl(protocol); }
  // Whether OpenSSL is needed: TLS, or SCRAM's hashes.
  bool needsOpenSsl() const {
    return tlsInUse() || (saslInUse() && sasl.mechanism && *sasl.mechanism != SaslMechanism::Plain);
  }
};

}  // namespace op::kafka
