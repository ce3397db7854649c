// SASL frames against the bytes of a real broker's exchanges.

#include "kafka/wire/sasl_messages.h"

#include <gtest/gtest.h>

#include "hex.h"
#include "kafka/wire/frame.h"
#include "kafka/wire/versions.h"

namespace op::kafka::wire {
namespace {

using testing::fromHex;
using testing::toHex;

// A request frame of `key`/`version` with correlation id `id` and the body `encode` appends.
template <typename Encode>
std::string frame(ApiKey key, int16_t version, int32_t id, Encode encode) {
  std::vector<uint8_t> out;
  beginRequest(out, key, version, id, "order-producer");
  encode(out);
  finishRequest(out);
  return toHex(out);
}

// The body of a response frame: after size and correlation id.
std::vector<uint8_t> body(std::string_view hex) {
  auto all = fromHex(hex);
  return std::vector<uint8_t>(all.begin() + 8, all.end());
}

TEST(SaslMessages, HandshakeRequestsAndAnswer) {
  EXPECT_EQ(frame(ApiKey::SaslHandshake, 1, 2,
                  [](auto& out) { encodeSaslHandshakeRequest(out, "SCRAM-SHA-256"); }),
            "000000270011000100000002000e6f726465722d70726f6475636572000d534352414d2d5348412d32"
            "3536");
  EXPECT_EQ(frame(ApiKey::SaslHandshake, 0, 1,
                  [](auto& out) { encodeSaslHandshakeRequest(out, "PLAIN"); }),
            "0000001f0011000000000001000e6f726465722d70726f64756365720005504c41494e");

  auto answer = decodeSaslHandshakeResponse(
      body("0000002f000000020000000000030005504c41494e000d534352414d2d5348412d353132000d534352"
           "414d2d5348412d323536"));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->errorCode, 0);
  EXPECT_EQ(answer->mechanisms,
            (std::vector<std::string>{"PLAIN", "SCRAM-SHA-512", "SCRAM-SHA-256"}));
  // A second handshake during an exchange: code 34 and no list.
  auto illegal = decodeSaslHandshakeResponse(body("0000000a00000002002200000000"));
  ASSERT_TRUE(illegal);
  EXPECT_EQ(illegal->errorCode, 34);
  EXPECT_TRUE(illegal->mechanisms.empty());
}

TEST(SaslMessages, AuthenticateRequestAndAnswers) {
  EXPECT_EQ(frame(ApiKey::SaslAuthenticate, 1, 2,
                  [](auto& out) {
                    const uint8_t token[] = {0, 'a', 'l', 'i', 'c', 'e', 0, 'n', 'o', 'p', 'e'};
                    encodeSaslAuthenticateRequest(out, token);
                  }),
            "000000270024000100000002000e6f726465722d70726f64756365720000000b00616c696365006e6f"
            "7065");

  auto failed = decodeSaslAuthenticateResponse(
      body("0000004700000002003a003341757468656e7469636174696f6e206661696c65643a20496e76616c69"
           "6420757365726e616d65206f722070617373776f7264000000000000000000000000"),
      1);
  ASSERT_TRUE(failed) << failed.error().text;
  EXPECT_EQ(failed->errorCode, 58);
  EXPECT_EQ(failed->errorMessage, "Authentication failed: Invalid username or password");
  EXPECT_TRUE(failed->authBytes.empty());
  EXPECT_EQ(failed->sessionLifetimeMs, 0);

  // v1 with a lifetime of 8000 ms and a server token; v0 has no lifetime field.
  auto v1 = decodeSaslAuthenticateResponse(fromHex("0000 0000 00000002 7878 0000000000001f40"), 1);
  ASSERT_TRUE(v1) << v1.error().text;
  EXPECT_EQ(v1->authBytes, (std::vector<uint8_t>{'x', 'x'}));
  EXPECT_EQ(v1->sessionLifetimeMs, 8000);
  EXPECT_TRUE(decodeSaslAuthenticateResponse(fromHex("0000 ffff 00000000"), 0));
}

TEST(SaslMessages, MalformedAnswersAreDecodeFailures) {
  struct Case {
    std::string_view hex;
    int16_t version;  // -1: a handshake answer
  };
  const Case cases[] = {
      {"", -1},
      {"0000 00000002 0005504c41494e", -1},      // claims two mechanisms, holds one
      {"0000 7fffffff", -1},                     // a count that no byte backs
      {"0000 00000000 00", -1},                  // a trailing byte
      {"0000 0000 00000005 7878", 1},            // token shorter than its length
      {"0000 0000 fffffffe", 0},                 // a negative length
      {"0000 0000 00000000 00000000000000", 1},  // lifetime cut short
      {"0000 0000 00000000", 2},                 // a version this client never asks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hex));
    auto bytes = fromHex(c.hex);
    bool ok = c.version < 0 ? decodeSaslHandshakeResponse(bytes).has_value()
                            : decodeSaslAuthenticateResponse(bytes, c.version).has_value();
    EXPECT_FALSE(ok);
  }
}

TEST(SaslMessages, BareFrameAndVersionRows) {
  std::vector<uint8_t> out = {9, 9};  // replaced, not appended to
  const std::string_view token("\0alice\0alice-secret", 19);
  encodeBareFrame(out, std::span(reinterpret_cast<const uint8_t*>(token.data()), token.size()));
  EXPECT_EQ(toHex(out), "0000001300616c69636500616c6963652d736563726574");

  EXPECT_EQ(minimumProtocolFor(ApiKey::SaslHandshake, 0), kV0_10_0_0);
  EXPECT_EQ(minimumProtocolFor(ApiKey::SaslHandshake, 1), kV1_0_0_0);
  EXPECT_EQ(minimumProtocolFor(ApiKey::SaslAuthenticate, 0), kV1_0_0_0);
  EXPECT_EQ(minimumProtocolFor(ApiKey::SaslAuthenticate, 1), (protocolVersion{2, 2, 0, 0}));
  EXPECT_FALSE(usesFlexibleHeader(ApiKey::SaslAuthenticate, 1));
}

}  // namespace
}  // namespace op::kafka::wire
