/*
 * Translates the protocol and mechanism enums to Kafka's names and back through two constant
 * tables, and tells which protocols involve TLS or SASL. Both directions search the same table, so
 * a name that is printed also parses back to its value. There is no mutable state.
 */
#include "kafka/security_settings.h"

#include <array>
#include <utility>

namespace op::kafka {
namespace {

// Folds only A to Z and ignores the locale: "sasl_ssl" equals "SASL_SSL", but "SASL-SSL" does not.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

constexpr std::array kProtocols = {
    std::pair{SecurityProtocol::Plaintext, std::string_view("PLAINTEXT")},
    std::pair{SecurityProtocol::Ssl, std::string_view("SSL")},
    std::pair{SecurityProtocol::SaslPlaintext, std::string_view("SASL_PLAINTEXT")},
    std::pair{SecurityProtocol::SaslSsl, std::string_view("SASL_SSL")},
};
constexpr std::array kMechanisms = {
    std::pair{SaslMechanism::Plain, std::string_view("PLAIN")},
    std::pair{SaslMechanism::ScramSha256, std::string_view("SCRAM-SHA-256")},
    std::pair{SaslMechanism::ScramSha512, std::string_view("SCRAM-SHA-512")},
};

// A value without a row gives an empty view, so a new enumerator needs a row in its table too. The
// views point at string literals and stay valid for the whole run.
template <typename Table, typename Value>
std::string_view nameIn(const Table& table, Value value) {
  for (const auto& [v, name] : table)
    if (v == value) return name;
  return {};
}

template <typename Table>
auto parseIn(const Table& table, std::string_view name)
    -> std::optional<typename Table::value_type::first_type> {
  // The whole name must match, so an empty name or one with surrounding spaces ends in nullopt.
  for (const auto& [v, known] : table)
    if (equalIgnoringAsciiCase(known, name)) return v;
  return std::nullopt;
}

}  // namespace

std::string_view protocolName(SecurityProtocol protocol) {
  return nameIn(kProtocols, protocol);
}
std::string_view mechanismName(SaslMechanism mechanism) {
  return nameIn(kMechanisms, mechanism);
}
std::optional<SecurityProtocol> parseSecurityProtocol(std::string_view name) {
  return parseIn(kProtocols, name);
}
std::optional<SaslMechanism> parseSaslMechanism(std::string_view name) {
  return parseIn(kMechanisms, name);
}

bool usesTls(SecurityProtocol protocol) {
  return protocol == SecurityProtocol::Ssl || protocol == SecurityProtocol::SaslSsl;
}
bool usesSasl(SecurityProtocol protocol) {
  return protocol == SecurityProtocol::SaslPlaintext || protocol == SecurityProtocol::SaslSsl;
}

}  // namespace op::kafka
