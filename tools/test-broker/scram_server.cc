/*
 * Runs the server half of a SCRAM exchange on OpenSSL primitives and derives the credentials it is
 * checked against. ScramServer::step hands the first client message to first() and the second to
 * final(). first() leaves the GS2 header, the bare client message, its own answer, the joined
 * nonce and the credential pointer in members, and final() rebuilds the signed text from them, so
 * it may run only after first() has answered Continue. The credential is held by pointer between
 * the two calls, so whatever the lookup returns has to outlive the exchange.
 */
#include "test-broker/scram_server.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>

namespace op::test {
namespace {

using Bytes = std::vector<uint8_t>;

const EVP_MD* digestOf(ScramHash hash) {
  return hash == ScramHash::Sha256 ? EVP_sha256() : EVP_sha512();
}

Bytes hmac(ScramHash hash, const Bytes& key, std::string_view text) {
  // Sized for the largest digest, then cut to the length HMAC reports: 32 bytes for SHA-256, 64
  // for SHA-512.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  HMAC(digestOf(hash), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data(), &size);
  out.resize(size);
  return out;
}

Bytes digest(ScramHash hash, const Bytes& data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &size, digestOf(hash), nullptr);
  out.resize(size);
  return out;
}

std::string_view asText(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Splits "a,b,c" at every comma.
std::vector<std::string_view> attributes(std::string_view text) {
  // Empty pieces are kept: "n,,n=bob,r=x" gives "n", "", "n=bob", "r=x", so callers can rely on
  // fixed positions even without an authorization identity.
  std::vector<std::string_view> out;
  for (;;) {
    auto comma = text.find(',');
    out.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

// The value of "k=value" when the attribute's name is `k`.
std::optional<std::string_view> valueOf(std::string_view attribute, char k) {
  if (attribute.size() < 2 || attribute[0] != k || attribute[1] != '=') return std::nullopt;
  return attribute.substr(2);
}

// "=3D" and "=2C" back to '=' and ','; nullopt for any other '='.
std::optional<std::string> unescapeName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '=') {
      out.push_back(name[i]);
    } else if (name.substr(i, 3) == "=3D") {
      out.push_back('=');
      i += 2;
    } else if (name.substr(i, 3) == "=2C") {
      out.push_back(',');
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

bool printableNonce(std::string_view nonce) {
  if (nonce.empty()) return false;
  for (char c : nonce) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second. A space (0x20) is refused too.
    if (c < 0x21 || c > 0x7e || c == ',') return false;
  }
  return true;
}

ScramServer::Step failure(std::string why) {
  return {ScramServer::Step::Kind::Failure, {}, std::move(why)};
}

}  // namespace

std::optional<ScramHash> scramHashOf(std::string_view mechanism) {
  if (mechanism == "SCRAM-SHA-256") return ScramHash::Sha256;
  if (mechanism == "SCRAM-SHA-512") return ScramHash::Sha512;
  return std::nullopt;
}

ScramCredential makeScramCredential(ScramHash hash, std::string_view password,
                                    std::string_view salt, int32_t iterations) {
  const EVP_MD* md = digestOf(hash);
  Bytes salted(static_cast<size_t>(EVP_MD_get_size(md)));
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), iterations, md, static_cast<int>(salted.size()),
                    salted.data());
  ScramCredential c;
  c.salt = std::string(salt);
  c.iterations = iterations;
  // Only the hash of the client key is kept. final() recovers the key from the proof and hashes
  // it, so the credential itself never has to contain it.
  c.storedKey = digest(hash, hmac(hash, salted, "Client Key"));
  c.serverKey = hmac(hash, salted, "Server Key");
  // Both keys derive from the salted password, so it is wiped before its memory is released; the
  // compiler may not drop this call as it could a plain memset.
  OPENSSL_cleanse(salted.data(), salted.size());
  return c;
}

std::string base64Encode(std::string_view bytes) {
  // Four characters for each started group of three bytes: 18 bytes give 24, 4 bytes give 8.
  // EVP_EncodeBlock also writes a NUL, which lands on the string's own terminator and is not in
  // its returned count.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // The alphabet is checked here because EVP_DecodeBlock by itself skips whitespace around the
  // text.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/';
    // '=' only as the last one or two characters.
    if (!letter && !(c == '=' && i + 2 >= text.size() &&
                     text.substr(i).find_first_not_of('=') == std::string_view::npos)) {
      return std::nullopt;
    }
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes, so "TQ==" reports 3 and the two '=' are taken
  // off to leave 1.
  size_t size = static_cast<size_t>(n);
  if (text.ends_with("==")) {
    size -= 2;
  } else if (text.ends_with("=")) {
    size -= 1;
  }
  out.resize(size);
  return out;
}

std::string randomScramNonce() {
  // 18 is a multiple of three, so the text is 24 characters with no '=' padding; base64 has no
  // comma that could split the attribute list.
  std::array<unsigned char, 18> random{};
  RAND_bytes(random.data(), static_cast<int>(random.size()));
  return base64Encode(
      std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
}

ScramServer::Step ScramServer::step(std::string_view message) {
  // The stage moves on before the message is handled, so a failed message uses up its turn, and a
  // third or later one fails whatever it holds.
  switch (stage_++) {
    case 0:
      return first(message);
    case 1:
      return final(message);
    default:
      return failure("message after the end of the exchange");
  }
}

ScramServer::Step ScramServer::first(std::string_view message) {
  auto attrs = attributes(message);
  if (attrs.size() < 4) return failure("client-first-message too short");
  if (attrs[0] != "n") return failure("channel binding flag other than n");
  std::optional<std::string> authzid;
  if (!attrs[1].empty()) {
    auto a = valueOf(attrs[1], 'a');
    if (!a) return failure("malformed authorization identity");
    authzid = unescapeName(*a);
    if (!authzid) return failure("malformed authorization identity");
  }
  // The 2 covers both commas: "n,," is 1 + 0 + 2 = 3 characters, "n,a=bob," is 1 + 5 + 2 = 8. The
  // rest is kept exactly as sent, escapes included, because the client signs those bytes.
  gs2Header_ = std::string(message.substr(0, attrs[0].size() + attrs[1].size() + 2));
  clientFirstBare_ = std::string(message.substr(gs2Header_.size()));
  auto n = valueOf(attrs[2], 'n');
  auto r = valueOf(attrs[3], 'r');
  if (!n || !r) return failure("client-first-message without n= and r=");
  auto user = unescapeName(*n);
  if (!user || user->empty()) return failure("malformed user name");
  user_ = *user;
  if (!printableNonce(*r)) return failure("malformed client nonce");
  // Extensions after the nonce are ignored unless they are marked mandatory with "m=", which a
  // server that does not know them has to refuse.
  for (size_t i = 4; i < attrs.size(); ++i) {
    if (valueOf(attrs[i], 'm')) return failure("unknown mandatory extension");
  }
  if (authzid && *authzid != user_) return failure("authorization identity other than the user");
  credential_ = lookup_(user_);
  if (!credential_) return failure("unknown user");

  nonce_ = fault_ == ScramServerFault::ForeignNonce ? serverNonce_ : std::string(*r) + serverNonce_;
  // One more than int32_t can hold, so the announced count is built as text and not through the
  // credential's field.
  const std::string count = fault_ == ScramServerFault::HugeIterationCount
                                ? std::string("2147483648")
                                : std::to_string(credential_->iterations);
  serverFirst_ = "r=" + nonce_ + ",s=" + base64Encode(credential_->salt) + ",i=" + count;
  return {Step::Kind::Continue, serverFirst_, {}};
}

ScramServer::Step ScramServer::final(std::string_view message) {
  // The proof is the last attribute and base64 has no comma, so the last ",p=" starts it.
  // Everything before it is signed as received, extensions included.
  const auto proofAt = message.rfind(",p=");
  if (proofAt == std::string_view::npos) return failure("client-final-message without p=");
  const std::string_view withoutProof = message.substr(0, proofAt);
  auto attrs = attributes(withoutProof);
  if (attrs.size() < 2) return failure("client-final-message too short");
  auto c = valueOf(attrs[0], 'c');
  auto r = valueOf(attrs[1], 'r');
  if (!c || !r) return failure("client-final-message without c= and r=");
  auto binding = base64Decode(*c);
  // The client repeats its GS2 header in base64, "biws" for "n,,". A mismatch means that the
  // header changed between the two messages.
  if (!binding || *binding != gs2Header_) return failure("channel binding differs");
  // The nonce need only end with the server-first-message's: librdkafka 2.0 puts its own nonce
  // in front of the whole of it, and Kafka brokers accept that.
  if (!r->ends_with(nonce_)) return failure("nonce differs");
  auto proof = base64Decode(message.substr(proofAt + 3));
  // The length check also keeps the XOR loop and the comparison below within their buffers.
  if (!proof || proof->size() != credential_->storedKey.size()) return failure("malformed proof");

  std::string authMessage = clientFirstBare_;
  authMessage.append(",").append(serverFirst_).append(",").append(withoutProof);
  const Bytes signature = hmac(hash_, credential_->storedKey, authMessage);
  // The proof is the client key XOR this signature, so the same XOR gives the key back, and its
  // hash must equal the stored key.
  Bytes clientKey(proof->size());
  for (size_t i = 0; i < clientKey.size(); ++i)
    clientKey[i] = static_cast<uint8_t>(static_cast<uint8_t>((*proof)[i]) ^ signature[i]);
  const Bytes stored = digest(hash_, clientKey);
  // With HugeIterationCount even a correct proof is refused. CRYPTO_memcmp takes equally long
  // wherever the bytes differ.
  if (fault_ == ScramServerFault::HugeIterationCount ||
      CRYPTO_memcmp(stored.data(), credential_->storedKey.data(), stored.size()) != 0) {
    return failure("invalid credentials");
  }
  Bytes serverSignature = hmac(hash_, credential_->serverKey, authMessage);
  if (fault_ == ScramServerFault::WrongServerSignature) serverSignature[0] ^= 0x5a;
  return {Step::Kind::Success, "v=" + base64Encode(asText(serverSignature)), {}};
}

}  // namespace op::test
