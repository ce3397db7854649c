#pragma once
// Secured listeners of the test broker: besides its plaintext port, every broker of a cluster
// can listen once per ListenerOptions, with TLS (SSL), SASL (SASL_PLAINTEXT) or both
// (SASL_SSL), as a Kafka node with several listeners does. A Metadata answer on a listener
// lists every broker with that listener's port.
//
// SASL: SaslHandshake v0 (the tokens follow as bare size-prefixed frames) or v1 (the tokens
// follow in SaslAuthenticate v0/v1; v1's answer carries the session lifetime); ApiVersions is the
// only other request answered before authentication, anything else closes the connection. An
// unknown mechanism gets code 33 with the enabled list, a failed authentication code 58 with a
// message (a close in the v0 flow); both close the connection after the answer. When the
// session lifetime has passed, the next request that is not a SaslHandshake closes the
// connection; a SaslHandshake v1 + SaslAuthenticate on the same connection renews the session
// (as the same user).
//
// TLS: 1.2 and 1.3 only, no renegotiation; the certificate files are PEM (TestCertificates
// makes a set). A certificate for another name or an expired one is simply another file.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace op::test {

enum class SecurityProtocol { Plaintext, Ssl, SaslPlaintext, SaslSsl };

// Kafka's names: "PLAINTEXT", "SSL", "SASL_PLAINTEXT", "SASL_SSL".
const char* securityProtocolName(SecurityProtocol protocol);
bool parseSecurityProtocol(std::string_view name, SecurityProtocol& out);
inline bool usesTls(SecurityProtocol p) {
  return p == SecurityProtocol::Ssl || p == SecurityProtocol::SaslSsl;
}
inline bool usesSasl(SecurityProtocol p) {
  return p == SecurityProtocol::SaslPlaintext || p == SecurityProtocol::SaslSsl;
}

// A misbehaviour of a listener, for the client's failure paths.
enum class ListenerFault {
  None,
  CloseInTlsHandshake,        // reads the client's first TLS record, then closes
  GarbageInsteadOfTls,        // answers the client's first TLS record with bytes that are no TLS
  CloseInAuthentication,      // closes on the first SASL token, without an answer
  ScramHugeIterationCount,    // server-first-message with i=2147483648
  ScramForeignNonce,          // server-first-message whose nonce does not extend the client's
  ScramWrongServerSignature,  // server-final-message with a signature of other bytes
};
// "close-in-tls-handshake", "garbage-instead-of-tls", "close-in-authentication",
// "scram-huge-iteration-count", "scram-foreign-nonce", "scram-wrong-server-signature".
const char* listenerFaultName(ListenerFault fault);
bool parseListenerFault(std::string_view name, ListenerFault& out);

struct SaslUser {
  std::string name;
  std::string password;  // never printed nor recorded
};

struct ListenerOptions {
  std::string name;  // unique in the cluster, e.g. "SASL_SSL"; names the listener's port
  SecurityProtocol protocol = SecurityProtocol::SaslSsl;
  // TLS: the server's certificate chain and key (PEM).
  std::string certFile, keyFile;
  // Mutual TLS: when set, the handshake requires a client certificate that this CA file
  // (PEM) verifies.
  std::string clientCaFile;
  // SASL: the mechanisms enabled ("PLAIN", "SCRAM-SHA-256", "SCRAM-SHA-512"; listed in this
  // order in the handshake answer) and the users that every enabled mechanism knows.
  std::vector<std::string> mechanisms = {"PLAIN", "SCRAM-SHA-256", "SCRAM-SHA-512"};
  std::vector<SaslUser> users;
  int32_t scramIterations = 4096;
  // 0: sessions never end. Otherwise SaslAuthenticate v1 answers it, and a request after it
  // closes the connection (Kafka's connections.max.reauth.ms).
  std::chrono::milliseconds sessionLifetime{0};
  ListenerFault fault = ListenerFault::None;
  // Port of the first broker's listener, the others following; 0: ephemeral ports.
  uint16_t firstPort = 0;
};

// One SASL exchange as a listener saw it (the password is never recorded).
struct AuthenticationRecord {
  int32_t brokerId = 0;
  std::string listener;
  std::string mechanism;
  std::string user;  // as the client sent it; empty when it sent none
  int16_t handshakeVersion = 0;
  int16_t authenticateVersion = -1;  // -1: the v0 flow's bare frames
  bool succeeded = false;
  bool reauthentication = false;  // on a connection that had authenticated before
};

// One completed TLS handshake.
struct TlsRecord {
  int32_t brokerId = 0;
  std::string listener;
  std::string serverName;     // SNI as the client sent it; empty when it sent none
  std::string version;        // "TLSv1.2", "TLSv1.3"
  std::string clientSubject;  // the client certificate's subject (one line); empty without one
};

}  // namespace op::test
