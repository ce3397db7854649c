/*
 * Runs the client side of a SCRAM exchange as a small state machine. start() sends the first
 * message, and answer() then takes exactly two server messages: the first yields the proof, the
 * second is checked against a signature computed here. Both sides sign the same transcript, so the
 * messages are kept byte for byte as sent and received. Each handler moves to Done before it
 * checks anything, which means that a failed exchange cannot be resumed.
 */
#include "kafka/scram_client.h"

#include <sys/random.h>

#include <cerrno>
#include <charconv>

#include "common/system_error_text.h"
#include "kafka/base64.h"
#include "kafka/errors.h"

namespace op::kafka {
namespace {

using Bytes = std::vector<uint8_t>;

std::unexpected<Error> refuse(std::string why) {
  return std::unexpected(networkError(std::move(why)));
}

std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Overwrites `bytes` with zeros through OpenSSL's cleanse (not optimised away).
void wipe(const OpenSsl& ssl, Bytes& bytes) {
  // An empty vector may have a null data pointer, hence the test. Clearing afterwards makes a
  // second wipe harmless.
  if (!bytes.empty()) ssl.OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

// A nonce: printable ASCII (0x21..0x7e) without ','.
bool validNonce(std::string_view nonce) {
  for (unsigned char c : nonce)
    if (c < 0x21 || c > 0x7e || c == ',') return false;
  return !nonce.empty();
}

// The attributes of a SCRAM message: "a=value" parts separated by ','.
struct Attribute {
  char name;
  std::string_view value;
};
// Only the second character must be '=', so a value may hold more of them: "s=QQ==" gives name 's'
// and value "QQ==". An empty part, as after a trailing comma, fails the whole message. The values
// are views into `message` and live no longer than its text.
std::optional<std::vector<Attribute>> splitAttributes(std::string_view message) {
  std::vector<Attribute> out;
  for (;;) {
    size_t comma = message.find(',');
    std::string_view part = message.substr(0, comma);
    if (part.size() < 2 || part[1] != '=') return std::nullopt;
    out.push_back({part[0], part.substr(2)});
    if (comma == std::string_view::npos) return out;
    message.remove_prefix(comma + 1);
  }
}

class ScramClient final : public SaslClient {
 public:
  ScramClient(const OpenSsl& ssl, ScramHash hash, std::string_view user, const Secret& password,
              std::string nonce)
      : ssl_(ssl),
        md_(hash == ScramHash::Sha256 ? ssl.EVP_sha256() : ssl.EVP_sha512()),
        size_(hash == ScramHash::Sha256 ? 32 : 64),
        password_(password),
        nonce_(std::move(nonce)),
        firstBare_("n=" + escapeScramName(user) + ",r=" + nonce_) {}

  // Covers an exchange that stopped early, when the handlers have not yet wiped these two.
  ~ScramClient() override {
    wipe(ssl_, serverKey_);
    password_.wipe();
  }

  std::vector<uint8_t> start() override {
    step_ = Step::ServerFirst;
    // The "n,," prefix says no channel binding and no authorization identity. It stays out of
    // firstBare_ because the signed transcript starts after it.
    std::string first = "n,," + firstBare_;
    return Bytes(first.begin(), first.end());
  }

  Result<std::optional<std::vector<uint8_t>>> answer(std::span<const uint8_t> server) override {
    std::string_view text(reinterpret_cast<const char*>(server.data()), server.size());
    switch (step_) {
      case Step::ServerFirst:
        return serverFirst(text);
      case Step::ServerFinal:
        return serverFinal(text);
      default:
        return refuse("SCRAM message out of turn");
    }
  }

 private:
  enum class Step { Start, ServerFirst, ServerFinal, Done };

  Bytes hmac(std::span<const uint8_t> key, std::span<const uint8_t> data) const {
    Bytes out(size_);
    unsigned int length = 0;
    ssl_.HMAC(md_, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
              &length);
    out.resize(length);
    return out;
  }

  Bytes digest(std::span<const uint8_t> data) const {
    Bytes out(size_);
    unsigned int length = 0;
    ssl_.EVP_Digest(data.data(), data.size(), out.data(), &length, md_, nullptr);
    out.resize(length);
    return out;
  }

  Result<std::optional<std::vector<uint8_t>>> serverFirst(std::string_view message) {
    step_ = Step::Done;  // any failure ends the exchange
    auto attributes = splitAttributes(message);
    if (!attributes || attributes->empty()) {
      return refuse("the server's first SCRAM message is malformed: " + quoteServerText(message));
    }
    // Tested before the count of attributes, so that a message starting with m= gets its own error
    // text.
    if ((*attributes)[0].name == 'm') {
      return refuse("the server asks for a SCRAM extension that this client does not know");
    }
    // Order matters, r then s then i; further attributes are accepted and still enter the
    // transcript through `message`.
    if (attributes->size() < 3 || (*attributes)[0].name != 'r' || (*attributes)[1].name != 's' ||
        (*attributes)[2].name != 'i') {
      return refuse("the server's first SCRAM message is malformed: " + quoteServerText(message));
    }
    std::string_view nonce = (*attributes)[0].value;
    // The size test demands at least one character from the server, since an echo of the client's
    // own nonce also passes starts_with.
    if (!nonce.starts_with(nonce_) || nonce.size() <= nonce_.size() || !validNonce(nonce)) {
      return refuse("the server's SCRAM nonce does not extend the client's");
    }
    auto salt = decodeBase64((*attributes)[1].value);
    if (!salt || salt->empty()) return refuse("the server's SCRAM salt is not base64");
    std::string_view count = (*attributes)[2].value;
    int iterations = 0;
    auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), iterations);
    // from_chars stops at the first non-digit, so "4096x" is caught by the end test, and a number
    // too large for int by ec.
    if (ec != std::errc() || end != count.data() + count.size() || count.empty() ||
        count[0] == '-' || iterations < kScramMinIterations || iterations > kScramMaxIterations) {
      return refuse("the server's SCRAM iteration count " + quoteServerText(count) +
                    " lies outside " + std::to_string(kScramMinIterations) + ".." +
                    std::to_string(kScramMaxIterations));
    }

    Bytes salted(size_);
    std::string_view password = password_.bytes();
    if (ssl_.PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt->data(),
                               static_cast<int>(salt->size()), iterations, md_,
                               static_cast<int>(size_), salted.data()) != 1) {
      wipe(ssl_, salted);
      return refuse("SCRAM key derivation failed");
    }
    // Later steps need only the keys. Both are derived from `salted`, which therefore has to
    // survive until the server key is computed.
    password_.wipe();
    Bytes clientKey = hmac(salted, bytesOf("Client Key"));
    serverKey_ = hmac(salted, bytesOf("Server Key"));
    wipe(ssl_, salted);
    Bytes storedKey = digest(clientKey);

    // The c= value is the base64 form of the "n,," that start() sent, so the two must change
    // together.
    const std::string withoutProof = "c=biws,r=" + std::string(nonce);
    // The transcript is client-first without its prefix, server-first as received, and
    // client-final without the proof, joined by commas.
    authMessage_ = firstBare_ + "," + std::string(message) + "," + withoutProof;
    Bytes signature = hmac(storedKey, bytesOf(authMessage_));
    for (size_t i = 0; i < clientKey.size() && i < signature.size(); ++i)
      clientKey[i] ^= signature[i];  // now the proof
    // The proof is the client key XOR the signature; a server that computes the same signature can
    // undo the XOR and check the key's digest.
    std::string final = withoutProof + ",p=" + encodeBase64(clientKey);
    wipe(ssl_, clientKey);
    wipe(ssl_, storedKey);
    step_ = Step::ServerFinal;
    return Bytes(final.begin(), final.end());
  }

  Result<std::optional<std::vector<uint8_t>>> serverFinal(std::string_view message) {
    step_ = Step::Done;
    // Computed before anything is parsed, so that the server key can be wiped on every path out.
    Bytes expected = hmac(serverKey_, bytesOf(authMessage_));
    wipe(ssl_, serverKey_);
    auto attributes = splitAttributes(message);
    if (attributes && !attributes->empty() && (*attributes)[0].name == 'e') {
      return refuse("the server reports " + quoteServerText((*attributes)[0].value));
    }
    if (!attributes || attributes->empty() || (*attributes)[0].name != 'v') {
      return refuse("the server's final SCRAM message is malformed: " + quoteServerText(message));
    }
    auto signature = decodeBase64((*attributes)[0].value);
    // The sizes are compared first because CRYPTO_memcmp reads expected.size() bytes from both
    // buffers.
    if (!signature || signature->size() != expected.size() ||
        ssl_.CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
      return refuse(
          "the server's SCRAM signature is wrong: the server did not prove that it "
          "knows the password");
    }
    return std::optional<std::vector<uint8_t>>{};
  }

  // Held by reference, so the library table must outlive the client.
  const OpenSsl& ssl_;
  const EVP_MD* md_;
  size_t size_;
  Secret password_;
  // Must stay declared before firstBare_, whose initialiser reads this member after the
  // constructor's parameter was moved from.
  std::string nonce_;
  std::string firstBare_;
  std::string authMessage_;
  Bytes serverKey_;
  Step step_ = Step::Start;
};

}  // namespace

std::string escapeScramName(std::string_view name) {
  std::string out;
  // One pass over the input, so an '=' that an escape adds is not escaped again: "a=b,c" becomes
  // "a=3Db=2Cc".
  for (char c : name) {
    if (c == '=') {
      out += "=3D";
    } else if (c == ',') {
      out += "=2C";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<std::string> randomScramNonce() {
  // 24 is a multiple of 3, so the base64 text is 32 characters without padding.
  uint8_t bytes[24];
  size_t have = 0;
  while (have < sizeof bytes) {
    // The call may deliver fewer bytes than asked, so each round requests only the rest; an
    // interrupted call is repeated.
    ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse("no random bytes for the SCRAM nonce: " + systemErrorText(errno));
    have += static_cast<size_t>(n);
  }
  return encodeBase64(bytes);
}

std::unique_ptr<SaslClient> scramClient(const OpenSsl& ssl, ScramHash hash, std::string_view user,
                                        const Secret& password, std::string nonce) {
  return std::make_unique<ScramClient>(ssl, hash, user, password, std::move(nonce));
}

}  // namespace op::kafka
