#pragma once
// The SASL requests and responses: SaslHandshake (v0, v1: the same layout; v0 announces bare
// token frames, v1 SaslAuthenticate requests) and SaslAuthenticate (v0, v1; v1's answer adds the
// session lifetime), plus the bare frames of the v0 flow (a 4-byte size and the token, no
// header). Decoders are strict and bounds-checked, like those of messages.h. No state.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace op::kafka::wire {

struct SaslHandshakeResponse {
  int16_t errorCode = 0;
  std::vector<std::string> mechanisms;  // those the listener enables
  bool operator==(const SaslHandshakeResponse&) const = default;
};
void encodeSaslHandshakeRequest(std::vector<uint8_t>& out, std::string_view mechanism);
Result<SaslHandshakeResponse> decodeSaslHandshakeResponse(std::span<const uint8_t> body);

struct SaslAuthenticateResponse {
  int16_t errorCode = 0;
  std::string errorMessage;  // empty when null
  std::vector<uint8_t> authBytes;
  int64_t sessionLifetimeMs = 0;  // v1; 0: no limit
  bool operator==(const SaslAuthenticateResponse&) const = default;
};
void encodeSaslAuthenticateRequest(std::vector<uint8_t>& out, std::span<const uint8_t> token);
Result<SaslAuthenticateResponse> decodeSaslAuthenticateResponse(std::span<const uint8_t> body,
                                                                int16_t version);

// A bare frame: the token's size and the token. Its answer is read by size alone.
void encodeBareFrame(std::vector<uint8_t>& out, std::span<const uint8_t> token);
// Largest answer frame of the v0 flow that is accepted (a SCRAM message is a few hundred bytes).
inline constexpr int32_t kMaxBareFrame = 64 * 1024;

}  // namespace op::kafka::wire
