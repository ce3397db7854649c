/*
 * Turns one ListenerOptions into a ready Listener and maps protocols and faults to and from their
 * text names. Creation checks the options first for TLS and then for SASL, loading the TLS context
 * and deriving each user's SCRAM credentials on the way. The later lookups only read what creation
 * stored, so they need no lock.
 */
#include "test-broker/listener.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <utility>

namespace op::test {
namespace {

// Serves both directions, name lookup and parsing, so one row per enumerator keeps the two in
// step. An enumerator without a row prints as "?" and cannot be parsed.
constexpr std::pair<SecurityProtocol, const char*> kProtocols[] = {
    {SecurityProtocol::Plaintext, "PLAINTEXT"},
    {SecurityProtocol::Ssl, "SSL"},
    {SecurityProtocol::SaslPlaintext, "SASL_PLAINTEXT"},
    {SecurityProtocol::SaslSsl, "SASL_SSL"},
};

constexpr std::pair<ListenerFault, const char*> kFaults[] = {
    {ListenerFault::None, "none"},
    {ListenerFault::CloseInTlsHandshake, "close-in-tls-handshake"},
    {ListenerFault::GarbageInsteadOfTls, "garbage-instead-of-tls"},
    {ListenerFault::CloseInAuthentication, "close-in-authentication"},
    {ListenerFault::ScramHugeIterationCount, "scram-huge-iteration-count"},
    {ListenerFault::ScramForeignNonce, "scram-foreign-nonce"},
    {ListenerFault::ScramWrongServerSignature, "scram-wrong-server-signature"},
};

// The salt is raw bytes and may contain zeros, hence the string built with an explicit length of
// 16.
std::string randomSalt() {
  std::array<unsigned char, 16> salt{};
  RAND_bytes(salt.data(), static_cast<int>(salt.size()));
  return std::string(reinterpret_cast<const char*>(salt.data()), salt.size());
}

}  // namespace

const char* securityProtocolName(SecurityProtocol protocol) {
  for (const auto& [p, name] : kProtocols) {
    if (p == protocol) return name;
  }
  return "?";
}

// The match is exact and case-sensitive; `out` keeps its old value when nothing matches.
bool parseSecurityProtocol(std::string_view text, SecurityProtocol& out) {
  for (const auto& [p, name] : kProtocols) {
    if (text == name) {
      out = p;
      return true;
    }
  }
  return false;
}

const char* listenerFaultName(ListenerFault fault) {
  for (const auto& [f, name] : kFaults) {
    if (f == fault) return name;
  }
  return "?";
}

bool parseListenerFault(std::string_view text, ListenerFault& out) {
  for (const auto& [f, name] : kFaults) {
    if (text == name) {
      out = f;
      return true;
    }
  }
  return false;
}

// Works on a non-const Listener so that its tables can be filled, and hands it out as const only
// when every check has passed. An early return drops the partly built object.
std::shared_ptr<const Listener> Listener::create(const ListenerOptions& options,
                                                 std::string& error) {
  std::shared_ptr<Listener> listener(new Listener(options));
  const std::string where = "listener " + options.name + ": ";
  if (options.name.empty()) {
    error = "a listener needs a name";
    return nullptr;
  }
  if (usesTls(options.protocol)) {
    if (options.certFile.empty() || options.keyFile.empty()) {
      error = where + "TLS needs a certificate and a key file";
      return nullptr;
    }
    listener->tls_ = TlsContext::create(options, error);
    if (!listener->tls_) {
      // TlsContext::create has put its own reason in `error`; the listener's name goes in front of
      // it.
      error = where + error;
      return nullptr;
    }
  }
  if (usesSasl(options.protocol)) {
    for (const auto& m : options.mechanisms) {
      // PLAIN is tested apart because it has no SCRAM hash.
      if (m != "PLAIN" && !scramHashOf(m)) {
        error = where + "unknown mechanism " + m;
        return nullptr;
      }
    }
    if (options.scramIterations < 1) {
      error = where + "the SCRAM iteration count must be positive";
      return nullptr;
    }
    for (const auto& user : options.users) {
      // Each user gets a fresh salt per hash, and a table stays empty when its mechanism is not
      // enabled.
      if (listener->enables("SCRAM-SHA-256")) {
        listener->sha256_[user.name] = makeScramCredential(ScramHash::Sha256, user.password,
                                                           randomSalt(), options.scramIterations);
      }
      if (listener->enables("SCRAM-SHA-512")) {
        listener->sha512_[user.name] = makeScramCredential(ScramHash::Sha512, user.password,
                                                           randomSalt(), options.scramIterations);
      }
    }
  }
  return listener;
}

bool Listener::enables(std::string_view mechanism) const {
  return std::find(options_.mechanisms.begin(), options_.mechanisms.end(), mechanism) !=
         options_.mechanisms.end();
}

// The pointer refers into this Listener's map, so it is valid only while the Listener lives. A
// mechanism that is not enabled also gives null.
const ScramCredential* Listener::scramCredential(ScramHash hash, std::string_view user) const {
  const auto& table = hash == ScramHash::Sha256 ? sha256_ : sha512_;
  auto it = table.find(user);
  return it == table.end() ? nullptr : &it->second;
}

bool Listener::passwordMatches(std::string_view user, std::string_view password) const {
  for (const auto& u : options_.users) {
    if (u.name == user) {
      // The sizes must be compared first, since CRYPTO_memcmp reads password.size() bytes from
      // both buffers. Its running time does not depend on where the bytes differ.
      return u.password.size() == password.size() &&
             CRYPTO_memcmp(u.password.data(), password.data(), password.size()) == 0;
    }
  }
  return false;
}

}  // namespace op::test
