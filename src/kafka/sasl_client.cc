/*
 * Holds the whole PLAIN exchange, picks the client for a mechanism and quotes server text for
 * errors. The caller sends what start() returns and feeds each reply to answer() until that yields
 * an empty optional. SCRAM clients get their hash table of functions and nonce here, before they
 * are built.
 */
#include "kafka/sasl_client.h"

#include "kafka/openssl_library.h"
#include "kafka/scram_client.h"

namespace op::kafka {
namespace {

class PlainClient final : public SaslClient {
 public:
  PlainClient(std::string_view user, const Secret& password) : user_(user), password_(password) {}

  std::vector<uint8_t> start() override {
    std::vector<uint8_t> token;
    // The 2 counts the two zero bytes. With the full size reserved, no regrowth leaves a partial
    // copy of the password behind.
    token.reserve(2 + user_.size() + password_.bytes().size());
    token.push_back(0);
    token.insert(token.end(), user_.begin(), user_.end());
    token.push_back(0);
    token.insert(token.end(), password_.bytes().begin(), password_.bytes().end());
    // The token now carries the password, so one client serves one exchange.
    password_.wipe();
    return token;
  }
  // The server's answer (empty on success) completes the exchange.
  Result<std::optional<std::vector<uint8_t>>> answer(std::span<const uint8_t>) override {
    // An empty optional inside a successful Result: finished, not failed.
    return std::optional<std::vector<uint8_t>>{};
  }

 private:
  std::string user_;
  Secret password_;
};

}  // namespace

std::unique_ptr<SaslClient> plainClient(std::string_view user, const Secret& password) {
  return std::make_unique<PlainClient>(user, password);
}

Result<std::unique_ptr<SaslClient>> saslClient(SaslMechanism mechanism, std::string_view user,
                                               const Secret& password) {
  // Returns before OpenSSL is loaded, so PLAIN works without it.
  if (mechanism == SaslMechanism::Plain) return plainClient(user, password);
  auto ssl = openSsl();
  if (!ssl) return std::unexpected(ssl.error());
  auto nonce = randomScramNonce();
  if (!nonce) return std::unexpected(nonce.error());
  return scramClient(
      **ssl, mechanism == SaslMechanism::ScramSha256 ? ScramHash::Sha256 : ScramHash::Sha512, user,
      password, std::move(*nonce));
}

std::string quoteServerText(std::string_view text) {
  constexpr size_t kLimit = 200;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < kLimit; ++i) {
    // Unsigned keeps c >> 4 within 0..15; byte 0xe9 becomes \xe9.
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  out.push_back('"');
  // The limit counts input bytes, so 200 escaped ones give 800 characters.
  if (text.size() > kLimit) out += "...";
  return out;
}

}  // namespace op::kafka
