#include "kafka/wire/sasl_messages.h"

#include "kafka/wire/reader.h"
#include "kafka/wire/writer.h"

namespace op::kafka::wire {
namespace {

constexpr size_t kStringSize = 2;  // the smallest string: an empty one

}  // namespace

void encodeSaslHandshakeRequest(std::vector<uint8_t>& out, std::string_view mechanism) {
  Writer w(out);
  w.string(mechanism);
}

[[gnu::cold]] Result<SaslHandshakeResponse> decodeSaslHandshakeResponse(
    std::span<const uint8_t> body) {
  Reader r(body);
  SaslHandshakeResponse out;
  out.errorCode = r.int16();
  const int32_t n = r.arrayCount(kStringSize);
  for (int32_t i = 0; i < n && r.ok(); ++i)
    out.mechanisms.emplace_back(r.string());
  return finishDecoding(r, std::move(out));
}

void encodeSaslAuthenticateRequest(std::vector<uint8_t>& out, std::span<const uint8_t> token) {
  Writer w(out);
  w.bytesField(token);
}

[[gnu::cold]] Result<SaslAuthenticateResponse> decodeSaslAuthenticateResponse(
    std::span<const uint8_t> body, int16_t version) {
  if (version < 0 || version > 1) {
    return std::unexpected(
        decodeError("unsupported SaslAuthenticate response version " + std::to_string(version)));
  }
  Reader r(body);
  SaslAuthenticateResponse out;
  out.errorCode = r.int16();
  if (auto message = r.nullableString()) out.errorMessage = *message;
  if (auto bytes = r.nullableBytes()) out.authBytes.assign(bytes->begin(), bytes->end());
  if (version >= 1) out.sessionLifetimeMs = r.int64();
  return finishDecoding(r, std::move(out));
}

void encodeBareFrame(std::vector<uint8_t>& out, std::span<const uint8_t> token) {
  out.clear();
  Writer w(out);
  w.bytesField(token);
}

}  // namespace op::kafka::wire
