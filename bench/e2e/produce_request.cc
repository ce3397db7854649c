/*
 * Builds a Kafka Produce frame field by field in big-endian order and reads the outcome back from
 * the response. Lengths and the checksum that depend on later bytes are written as zeros and
 * patched once those bytes exist. A finished frame can be sent repeatedly, with setCorrelationId
 * overwriting four bytes in place between sends.
 */
#include "e2e/produce_request.h"

#include <zlib.h>

namespace bench {
namespace {

constexpr std::size_t kCorrelationIdAt = 8;  // size(4) api_key(2) api_version(2)

// Appends the low `bytes` bytes of v, highest first: 10000 in 4 bytes becomes 00 00 27 10.
void putBig(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void patchBig(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[at + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

void putString(std::vector<std::uint8_t>& out, std::string_view s) {
  putBig(out, s.size(), 2);
  out.insert(out.end(), s.begin(), s.end());
}

std::uint64_t getBig(std::span<const std::uint8_t> in, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v = (v << 8) | in[at + i];
  return v;
}

}  // namespace

std::vector<std::uint8_t> encodeProduceRequest(const ProduceRequestFields& f) {
  std::vector<std::uint8_t> out;
  putBig(out, 0, 4);  // size, patched below
  putBig(out, 0, 2);  // api key: Produce
  putBig(out, 2, 2);  // api version
  putBig(out, 0, 4);  // correlation id
  putString(out, f.clientId);
  putBig(out, 1, 2);      // acks
  putBig(out, 10000, 4);  // timeout ms
  putBig(out, 1, 4);      // one topic
  putString(out, f.topic);
  putBig(out, 1, 4);  // one partition
  putBig(out, static_cast<std::uint32_t>(f.partition), 4);
  // 22 = crc 4 + magic 1 + attributes 1 + timestamp 8 + key length 4 + value length 4.
  const std::size_t messageSize = 22 + f.value.size();  // crc .. end of value, null key
  // The extra 12 are the offset (8) and the message size field (4), which messageSize leaves out.
  putBig(out, 12 + messageSize, 4);                     // records length
  putBig(out, 0, 8);                                    // offset
  putBig(out, messageSize, 4);
  const std::size_t crcAt = out.size();
  putBig(out, 0, 4);  // crc, patched below
  out.push_back(1);   // magic
  out.push_back(0);   // attributes: no compression, create time
  putBig(out, static_cast<std::uint64_t>(f.timestampMs), 8);
  // All ones is -1 as a signed length, which marks a null key; no key bytes follow.
  putBig(out, 0xffffffffu, 4);  // null key
  putBig(out, f.value.size(), 4);
  out.insert(out.end(), f.value.begin(), f.value.end());
  // The checksum covers magic to the end of the value, so it has to wait until the value is
  // appended.
  const std::size_t crcFrom = crcAt + 4;
  const auto crc = crc32(0L, out.data() + crcFrom, static_cast<uInt>(out.size() - crcFrom));
  patchBig(out, crcAt, static_cast<std::uint32_t>(crc));
  // The size prefix does not count its own 4 bytes.
  patchBig(out, 0, static_cast<std::uint32_t>(out.size() - 4));
  return out;
}

// The id lies outside the checksummed message, so the crc stays valid after the change.
void setCorrelationId(std::span<std::uint8_t> frame, std::int32_t correlationId) {
  const auto v = static_cast<std::uint32_t>(correlationId);
  for (int i = 0; i < 4; ++i)
    frame[kCorrelationIdAt + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

bool decodeProduceResponse(std::span<const std::uint8_t> body, ProduceOutcome& out) {
  // correlation_id, responses count, topic name, partition count, then the first partition:
  // index, error_code, base_offset.
  std::size_t at = 0;
  // Subtracting from the body size, rather than adding to `at`, keeps a large n from wrapping
  // around.
  auto need = [&](std::size_t n) { return body.size() >= at && body.size() - at >= n; };
  if (!need(8)) return false;
  // Already stored when a later check returns false, so `out` may then be partly filled.
  out.correlationId = static_cast<std::int32_t>(getBig(body, 0, 4));
  if (getBig(body, 4, 4) < 1) return false;
  at = 8;
  if (!need(2)) return false;
  const std::size_t nameLength = getBig(body, at, 2);
  at += 2;
  if (!need(nameLength + 4)) return false;
  at += nameLength;
  if (getBig(body, at, 4) < 1) return false;
  at += 4;
  if (!need(4 + 2 + 8)) return false;
  // Skips the 4-byte partition index; the signed cast turns 0xffff into -1.
  out.errorCode = static_cast<std::int16_t>(getBig(body, at + 4, 2));
  out.baseOffset = static_cast<std::int64_t>(getBig(body, at + 6, 8));
  return true;
}

}  // namespace bench
