#pragma once
// The server side of one SCRAM exchange (RFC 5802; SCRAM-SHA-256 and SCRAM-SHA-512 as in
// RFC 7677), as a Kafka broker runs it: client-first-message in, server-first-message out,
// client-final-message in, server-final-message out. No channel binding (a "y" or "p" flag
// fails), an authorization identity only when it equals the user name, names unescaped
// ("=3D", "=2C"; any other "=" fails), no SASLprep; the final nonce must end with the server's. The
// server keeps only the salt, the iteration count, StoredKey and ServerKey of each user. Not
// thread-safe; one per exchange.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace op::test {

enum class ScramHash { Sha256, Sha512 };

// "SCRAM-SHA-256" / "SCRAM-SHA-512" to the hash; nullopt for any other name.
std::optional<ScramHash> scramHashOf(std::string_view mechanism);

struct ScramCredential {
  std::string salt;  // raw bytes
  int32_t iterations = 0;
  std::vector<uint8_t> storedKey, serverKey;
};

ScramCredential makeScramCredential(ScramHash hash, std::string_view password,
                                    std::string_view salt, int32_t iterations);

// What a broken server does instead of the protocol.
enum class ScramServerFault {
  None,
  HugeIterationCount,    // announces i=2147483648 (the credential's real count is used anyway)
  ForeignNonce,          // a nonce that does not begin with the client's
  WrongServerSignature,  // a server signature with its first byte changed
};

class ScramServer {
 public:
  // Finds a user's credential; null for an unknown user.
  using Lookup = std::function<const ScramCredential*(std::string_view user)>;

  // `serverNonce`: printable ASCII without ','; appended to the client's nonce.
  ScramServer(ScramHash hash, Lookup lookup, std::string serverNonce,
              ScramServerFault fault = ScramServerFault::None)
      : hash_(hash),
        lookup_(std::move(lookup)),
        serverNonce_(std::move(serverNonce)),
        fault_(fault) {}

  struct Step {
    enum class Kind { Continue, Success, Failure } kind = Kind::Failure;
    std::string message;  // the server's next message (Continue, Success)
    std::string error;    // why it failed (Failure); never holds a secret
  };
  // Takes the client's next message.
  Step step(std::string_view message);
  // The user name, unescaped, once the client-first-message was read.
  const std::string& user() const { return user_; }

 private:
  Step first(std::string_view message);
  Step final(std::string_view message);

  ScramHash hash_;
  Lookup lookup_;
  std::string serverNonce_;
  ScramServerFault fault_;
  int stage_ = 0;
  std::string user_;
  std::string gs2Header_;
  std::string clientFirstBare_;
  std::string serverFirst_;
  std::string nonce_;
  const ScramCredential* credential_ = nullptr;
};

// A random printable nonce (base64 of 18 bytes from OpenSSL's random source).
std::string randomScramNonce();

// Base64 with padding; decode returns nullopt for anything else (whitespace included).
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace op::test
