#pragma once
// TLS over any Transport: each connection that the inner transport dials gets a TLS handshake
// within the same dial deadline, and then carries its reads and writes inside TLS records.
// OpenSSL never touches the socket: its records go through a BIO whose reads and writes are the
// inner Connection's (send with MSG_NOSIGNAL, our deadlines, EINTR retried), so a broker's reset
// is a failed write, never a SIGPIPE. Read-ahead is on: a small answer in one record costs one
// write and at most two reads.
//
// TlsContext is made once, at opening: TLS 1.2 and 1.3 only, security level 2, no
// renegotiation, no compression (set here, since a FROM-scratch image has no openssl.cnf); the
// chain verified against the CA file or the system's trust store (OpenSSL's default paths); the
// client certificate and key loaded once (a key that needs a pass phrase fails, OpenSSL never
// prompts). Each handshake sends SNI with the name that is verified (the server name, or the
// address's host; none for an IP literal) and verifies that host name or IP address.
//
// Failure texts name the address and the reason: "tls handshake with b1:9093 failed:
// certificate verify failed: unable to get local issuer certificate (depth 0, \"CN=b1\")".
// Loading failures name the file: "tls: client key k.pem is encrypted; ...".

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "kafka/errors.h"
#include "kafka/security_settings.h"
#include "kafka/transport.h"

namespace op::kafka {

class TlsContext;

// Loads OpenSSL and builds the context; every failure is a Configuration error.
Result<std::shared_ptr<const TlsContext>> makeTlsContext(const TlsSettings& settings);

// Wraps `inner`, which must outlive the result.
std::unique_ptr<Transport> tlsTransport(Transport& inner, std::shared_ptr<const TlsContext> tls);

// What a TLS connection settled, for order-lines --connect; nullopt for another connection.
struct TlsSessionInfo {
  std::string version;  // "TLSv1.3"
  std::string cipher;   // "TLS_AES_256_GCM_SHA384"
  std::string subject;  // of the broker's certificate, "/CN=broker"
  std::string issuer;
  std::optional<int> daysLeft;  // until the certificate expires
};
std::optional<TlsSessionInfo> tlsSessionInfo(const Connection& connection);

}  // namespace op::kafka
