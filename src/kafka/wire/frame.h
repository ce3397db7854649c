#pragma once
// Request framing: size, request header (v1; v2 for flexible ApiVersions v3) and body.
// Response framing: the 4-byte size, then the response header (v0 for every API used here).
// Byte layouts in format.h. No state: thread-safe.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kafka/wire/format.h"
#include "kafka/wire/messages.h"
#include "kafka/wire/protocol_errors.h"

namespace op::kafka::wire {

// Largest response body the client accepts; a larger size is a decode failure.
inline constexpr int32_t kMaxResponseSize = 100 * 1024 * 1024;

// Whether (key, version) uses request header v2 (flexible).
bool usesFlexibleHeader(ApiKey key, int16_t version);

// Starts a request in `out` (cleared first): size placeholder and header. The caller appends
// the body and calls finishRequest.
void beginRequest(std::vector<uint8_t>& out, ApiKey key, int16_t version, int32_t correlationId,
                  std::string_view clientId);
void finishRequest(std::vector<uint8_t>& out);

// Checks the 4-byte size that starts every response: >= 4 and <= kMaxResponseSize.
Result<int32_t> decodeResponseSize(std::span<const uint8_t, kFrameSizeBytes> sizeBytes);
// The correlation id of a response frame whose header is in `header` (size included).
int32_t responseCorrelationId(std::span<const uint8_t, kResponseHeaderBytes> header);

}  // namespace op::kafka::wire
