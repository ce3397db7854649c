#include "kafka/wire/frame.h"

#include <string>

#include "kafka/wire/writer.h"

namespace op::kafka::wire {

bool usesFlexibleHeader(ApiKey key, int16_t version) {
  switch (key) {
    case ApiKey::ApiVersions:
      return version >= 3;
    case ApiKey::Produce:
    case ApiKey::Metadata:
      return version >= 9;
  }
  return false;
}

void beginRequest(std::vector<uint8_t>& out, ApiKey key, int16_t version, int32_t correlationId,
                  std::string_view clientId) {
  out.clear();
  const bool flexible = usesFlexibleHeader(key, version);
  // size (patched by finishRequest), key, version, correlation id, client id, [tag section]
  Cursor c = Writer(out).extend(4 + 2 + 2 + 4 + 2 + clientId.size() + (flexible ? 1 : 0));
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
  w.patch32(0, static_cast<uint32_t>(out.size() - 4));
}

Result<int32_t> decodeResponseSize(std::span<const uint8_t, 4> sizeBytes) {
  const auto size = static_cast<int32_t>(
      (static_cast<uint32_t>(sizeBytes[0]) << 24) | (static_cast<uint32_t>(sizeBytes[1]) << 16) |
      (static_cast<uint32_t>(sizeBytes[2]) << 8) | static_cast<uint32_t>(sizeBytes[3]));
  if (size < 4) {
    return std::unexpected(decodeError("response size " + std::to_string(size) + " is too small"));
  }
  if (size > kMaxResponseSize) {
    return std::unexpected(decodeError("response size " + std::to_string(size) +
                                       " exceeds the limit of " + std::to_string(kMaxResponseSize) +
                                       " bytes"));
  }
  return size;
}

}  // namespace op::kafka::wire
