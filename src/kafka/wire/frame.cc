/*
 * Puts a header in front of a request body and reads the header of what comes back. A request
 * buffer passes through beginRequest, then the caller's body encoder, then finishRequest, which
 * can fill in the size only once the last body byte is appended. For responses, decodeResponseSize
 * needs just the first four bytes, while responseCorrelationId takes all eight and leaves
 * comparing the id to its caller.
 */
#include "kafka/wire/frame.h"

#include <string>

#include "kafka/wire/reader.h"
#include "kafka/wire/writer.h"

namespace op::kafka::wire {

bool usesFlexibleHeader(ApiKey key, int16_t version) {
  switch (key) {
    case ApiKey::ApiVersions:
      return version >= 3;
    case ApiKey::Produce:
    case ApiKey::Metadata:
      return version >= 9;
    case ApiKey::SaslHandshake:
      return false;
    case ApiKey::SaslAuthenticate:
      return version >= 2;
  }
  return false;
}

void beginRequest(std::vector<uint8_t>& out, ApiKey key, int16_t version, int32_t correlationId,
                  std::string_view clientId) {
  out.clear();
  const bool flexible = usesFlexibleHeader(key, version);
  // size (patched by finishRequest), key, version, correlation id, client id, [tag section]
  constexpr size_t kFixed = 4 + 2 + 2 + 4 + 2;
  static_assert(kFixed == kRequestClientIdAt + 2, "the fields below follow format.h");
  Cursor c = Writer(out).extend(kFixed + clientId.size() + (flexible ? 1 : 0));
  c.int32(0);
  c.int16(static_cast<int16_t>(key));
  c.int16(version);
  c.int32(correlationId);
  // client_id stays an INT16-prefixed string in header v2 as well.
  c.string(clientId);
  if (flexible) c.uvarint(0);  // no tagged fields
}

void finishRequest(std::vector<uint8_t>& out) {
  Writer w(out);
  // The size excludes its own four bytes: a 16-byte buffer gets 12 written at offset 0.
  w.patch32(0, static_cast<uint32_t>(out.size() - kFrameSizeBytes));
}

Result<int32_t> decodeResponseSize(std::span<const uint8_t, kFrameSizeBytes> sizeBytes) {
  const int32_t size = Reader(sizeBytes).int32();
  // The constant is cast to signed so that a negative size fails here; compared as size_t it would
  // turn into a huge number and pass.
  if (size < static_cast<int32_t>(kMinResponseSize)) {
    return std::unexpected(decodeError("response size " + std::to_string(size) + " is too small"));
  }
  if (size > kMaxResponseSize) {
    return std::unexpected(decodeError("response size " + std::to_string(size) +
                                       " exceeds the limit of " + std::to_string(kMaxResponseSize) +
                                       " bytes"));
  }
  return size;
}

int32_t responseCorrelationId(std::span<const uint8_t, kResponseHeaderBytes> header) {
  Reader r(header);
  r.skip(kResponseCorrelationIdAt);
  return r.int32();
}

}  // namespace op::kafka::wire
