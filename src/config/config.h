#pragma once
// The configuration record: a plain value filled from config.toml. Every field keeps its zero
// value unless the file gives its key; nothing is validated here beyond the TOML type.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace op {

struct CategoryEntry {
  std::string Name;                // file key "name"
  std::vector<std::string> Items;  // file key "items"

  bool operator==(const CategoryEntry&) const = default;
};

// Table "kafka.tls": how connections are secured when the protocol uses TLS.
struct TlsSection {
  std::string CaFile;          // "ca_file": PEM file of trusted CAs
  std::string CertFile;        // "cert_file": client certificate chain, PEM
  std::string KeyFile;         // "key_file": the client certificate's key, PEM
  std::string ServerName;      // "server_name": the name verified in every broker's certificate
  std::optional<bool> Verify;  // "verify": absent means on

  bool operator==(const TlsSection&) const = default;
};

// Table "kafka.sasl": the authentication when the protocol uses SASL. The password itself is
// never a key of the file (only a file that holds it is).
struct SaslSection {
  std::string Mechanism;     // "mechanism"
  std::string Username;      // "username"
  std::string PasswordFile;  // "password_file"

  bool operator==(const SaslSection&) const = default;
};

// Table "kafka".
struct KafkaSection {
  std::vector<std::string> Brokers;  // "brokers"
  std::string Topic;                 // "topic"
  std::string SendInterval;          // "send_interval": a duration text, parsed by the caller
  int64_t RetryMax = 0;              // "retry_max"
  int64_t RetryBackoffMs = 0;        // "retry_backoff_ms"
  std::string Version;               // "version": decoded, has no effect
  std::string SecurityProtocol;      // "security_protocol"
  TlsSection Tls;                    // "tls"
  SaslSection Sasl;                  // "sasl"

  bool operator==(const KafkaSection&) const = default;
};

// Table "order".
struct OrderSection {
  std::vector<CategoryEntry> Categories;  // "categories"
  std::vector<int64_t> Scores;            // "scores"
  std::vector<std::string> Valids;        // "valids"

  bool operator==(const OrderSection&) const = default;
};

struct config {
  KafkaSection Kafka;
  OrderSection Order;

  bool operator==(const config&) const = default;
};

}  // namespace op
