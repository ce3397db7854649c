#pragma once
// SaslClient: the client side of one SASL exchange, as tokens in and out; the broker
// connection carries them (in SaslAuthenticate requests or bare frames). PLAIN (RFC 4616, empty
// authorization identity) sends one token; SCRAM-SHA-256/512 (RFC 5802, RFC 7677) sends two and
// verifies the server's signature. Names and passwords are sent as their UTF-8 bytes, without
// SASLprep, as Kafka expects.
//
// Failure texts say what failed and never hold the password or a key derived from it; text from
// the server is quoted with its unprintable bytes escaped, and cut at 200 bytes.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/secret.h"
#include "kafka/security_settings.h"

namespace op::kafka {

class SaslClient {
 public:
  virtual ~SaslClient() = default;
  // The first token.
  virtual std::vector<uint8_t> start() = 0;
  // The server's answer to the last token: the next token, or nullopt once the exchange is
  // complete and the server, where the mechanism can, has proved who it is. A failure ends the
  // exchange (a text without the words "authentication failed"; the caller adds them).
  virtual Result<std::optional<std::vector<uint8_t>>> answer(std::span<const uint8_t> server) = 0;
};

// PLAIN: "\0user\0password".
std::unique_ptr<SaslClient> plainClient(std::string_view user, const Secret& password);

// The client for `mechanism`. SCRAM draws its nonce from the system's random source and needs
// OpenSSL, whose load failure comes back here.
Result<std::unique_ptr<SaslClient>> saslClient(SaslMechanism mechanism, std::string_view user,
                                               const Secret& password);

// A text from the server as it may appear in an error: in double quotes, bytes outside printable
// ASCII as \xHH, at most 200 bytes of it (then "...").
std::string quoteServerText(std::string_view text);

}  // namespace op::kafka
