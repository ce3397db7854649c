// A Produce request (version 2, one message of message format 1, acks 1) encoded once, byte by
// byte, so that the floor client pays nothing per message but the correlation id it patches in.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace bench {

struct ProduceRequestFields {
  std::string_view clientId;
  std::string_view topic;
  std::int32_t partition = 0;
  std::string_view value;
  std::int64_t timestampMs = -1;
};

// The whole frame, size prefix included, with correlation id 0.
std::vector<std::uint8_t> encodeProduceRequest(const ProduceRequestFields& fields);

// Writes `correlationId` into a frame built by encodeProduceRequest.
void setCorrelationId(std::span<std::uint8_t> frame, std::int32_t correlationId);

// The outcome of a Produce v2 response body (the bytes after the size prefix) for a request with
// one topic and one partition.
struct ProduceOutcome {
  std::int32_t correlationId = 0;
  std::int16_t errorCode = 0;
  std::int64_t baseOffset = -1;
};

// Decodes the fields above, bounds-checked; false when the body is too short or lists no
// partition.
bool decodeProduceResponse(std::span<const std::uint8_t> body, ProduceOutcome& out);

}  // namespace bench
