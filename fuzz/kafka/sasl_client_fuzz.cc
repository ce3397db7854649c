// libFuzzer target over the SASL client: the input is what a broker answers. Its first byte
// chooses the case:
//   - high bit set: the SCRAM client alone (SHA-256 or SHA-512 by bit 0) with a fixed client
//     nonce, so that inputs reach past the nonce check; the rest is the server-first message,
//     a zero byte, and the server-final message;
//   - otherwise a broker connection's whole authentication (the mechanism by bits 0-1, the
//     protocol version, and with it the flow, by bits 2-3) over an in-memory connection whose
//     reads return the rest of the input and then end of stream: handshake answers,
//     SaslAuthenticate answers or bare frames, SCRAM messages inside them.
// Every outcome must be a success or a failure with a text: no crash, no hang, no sanitizer
// report, and no failure text that holds the password.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "kafka/broker.h"
#include "kafka/scram_client.h"

namespace {

using namespace op::kafka;

// Begins with a letter that no escape (\xHH) ends with, so a quoted server text cannot spell it
// by accident.
constexpr std::string_view kPassword = "Kq9-secret-Wv";

// Whether the input itself holds the password: a server's text is quoted in failures, so only
// then may a failure text hold it.
bool inputHoldsPassword = false;

void mustNotLeak(const op::Error& e) {
  if (!inputHoldsPassword && e.text.find(kPassword) != std::string::npos) std::abort();
}

// Reads hand out the input, a few bytes at a time (by the input's own bytes), then EOF.
class InputConnection final : public Connection {
 public:
  explicit InputConnection(std::span<const uint8_t> input) : input_(input) {}
  op::Result<void> writeAll(std::span<const uint8_t>, Deadline) override { return {}; }
  op::Result<size_t> readSome(std::span<uint8_t> into, Deadline, bool) override {
    if (input_.empty()) return std::unexpected(networkError("read tcp fuzz: EOF"));
    size_t n = std::min(into.size(), input_.size());
    std::memcpy(into.data(), input_.data(), n);
    input_ = input_.subspan(n);
    return n;
  }

 private:
  std::span<const uint8_t> input_;
};

class InputTransport final : public Transport {
 public:
  explicit InputTransport(std::span<const uint8_t> input) : input_(input) {}
  op::Result<std::unique_ptr<Connection>> dial(std::string_view, Deadline) override {
    return std::unique_ptr<Connection>(std::make_unique<InputConnection>(input_));
  }

 private:
  std::span<const uint8_t> input_;
};

void scramAlone(uint8_t choice, std::span<const uint8_t> rest) {
  auto ssl = openSsl();
  if (!ssl) return;
  auto client = scramClient(**ssl, (choice & 1) ? ScramHash::Sha512 : ScramHash::Sha256, "user",
                            op::Secret(std::string(kPassword)), "rOprNGfwEbeRWgbNEkqO");
  client->start();
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(rest.data(), 0, rest.size()));
  size_t firstLength = zero ? static_cast<size_t>(zero - rest.data()) : rest.size();
  auto final = client->answer(rest.first(firstLength));
  if (!final) return mustNotLeak(final.error());
  if (!*final) std::abort();  // a first message never completes the exchange
  auto done = client->answer(zero ? rest.subspan(firstLength + 1) : std::span<const uint8_t>{});
  if (!done) return mustNotLeak(done.error());
}

void brokerFlow(uint8_t choice, std::span<const uint8_t> rest) {
  static const protocolVersion kVersions[] = {kV0_10_0_0, kV1_0_0_0, {2, 2, 0, 0}, {2, 8, 0, 0}};
  static const SaslMechanism kMechanisms[] = {SaslMechanism::Plain, SaslMechanism::ScramSha256,
                                              SaslMechanism::ScramSha512, SaslMechanism::Plain};
  auto sasl = std::make_shared<SaslSettings>();
  sasl->mechanism = kMechanisms[choice & 3];
  sasl->user = "user";
  sasl->password = op::Secret(std::string(kPassword));
  InputTransport transport(rest);
  BrokerOptions options;
  options.version = kVersions[(choice >> 2) & 3];
  options.apiVersionsRequest = false;
  options.transport = &transport;
  options.sasl = sasl;
  Broker broker(1, "fuzz:9092", options);
  auto opened = broker.open();
  if (!opened) mustNotLeak(opened.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  inputHoldsPassword =
      std::string_view(reinterpret_cast<const char*>(data), size).find(kPassword) !=
      std::string_view::npos;
  std::span<const uint8_t> rest(data + 1, size - 1);
  if (choice & 0x80) {
    scramAlone(choice, rest);
  } else {
    brokerFlow(choice, rest);
  }
  return 0;
}
