#pragma once
// The SCRAM client (RFC 5802; SHA-256 per RFC 7677, SHA-512 alike), in four steps:
//   client-first  "n,,n=<user, '=' as =3D and ',' as =2C>,r=<client nonce>"
//   server-first  "r=<client nonce + server nonce>,s=<salt>,i=<count>" is checked: the nonce must
//                 extend the client's, the salt must be non-empty base64, the count must lie in
//                 4096..16384 (Kafka's own bounds; a hostile server cannot make the client spin),
//                 a mandatory extension (m=) is refused;
//   client-final  "c=biws,r=<nonce>,p=<proof>";
//   server-final  "v=<signature>" must equal the signature computed from the password, compared
//                 in constant time; "e=<error>" fails with that error.
// The salted password and the keys are wiped as soon as they are no longer needed.

#include <memory>
#include <string>
#include <string_view>

#include "common/secret.h"
#include "kafka/openssl_library.h"
#include "kafka/sasl_client.h"

namespace op::kafka {

inline constexpr int kScramMinIterations = 4096;
inline constexpr int kScramMaxIterations = 16384;

enum class ScramHash { Sha256, Sha512 };

// `nonce`: printable ASCII without ','; the producer draws 24 random bytes in base64.
std::unique_ptr<SaslClient> scramClient(const OpenSsl& ssl, ScramHash hash, std::string_view user,
                                        const Secret& password, std::string nonce);

// The user name as SCRAM writes it: '=' as "=3D", ',' as "=2C".
std::string escapeScramName(std::string_view name);

// A fresh client nonce: 24 bytes of getrandom(2) (the kernel's CSPRNG), base64.
Result<std::string> randomScramNonce();

}  // namespace op::kafka
