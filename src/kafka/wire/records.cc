#include "kafka/wire/records.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "kafka/wire/format.h"
#include "kafka/wire/writer.h"

namespace op::kafka::wire {
namespace {

// The byte-at-a-time table of CRC-32C (Castagnoli, reflected polynomial 0x82F63B78).
constexpr std::array<uint32_t, 256> castagnoliTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit)
      c = (c & 1u) != 0 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr auto kCastagnoliTable = castagnoliTable();

std::span<const uint8_t> bytesFrom(const std::vector<uint8_t>& out, size_t from) {
  return std::span<const uint8_t>(out).subspan(from);
}

}  // namespace

// Both formats are written in one piece: their size is known from the value's length, so the
// buffer grows once.
void appendMessageSet(std::vector<uint8_t>& out, int8_t magic, int64_t timestampMs,
                      std::string_view value) {
  // message_size covers crc .. end of value: crc 4, magic 1, attributes 1, [timestamp 8],
  // key length 4, value length 4, value.
  const size_t messageSize =
      (magic == 0 ? kMessageV0FixedBytes : kMessageV1FixedBytes) + value.size();
  static_assert(kMessageCrcAt == 8 + 4, "offset and message_size, written below, precede the crc");
  const size_t crcAt = out.size() + kMessageCrcAt;
  Cursor c = Writer(out).extend(kLogOverhead + messageSize);
  c.int64(0);  // offset: the broker assigns the real one
  c.int32(static_cast<int32_t>(messageSize));
  c.uint32(0);  // crc, filled in below
  c.int8(magic);
  c.int8(0);  // attributes: no compression, create time
  if (magic != 0) c.int64(timestampMs);
  c.int32(-1);  // null key
  c.int32(static_cast<int32_t>(value.size()));
  c.raw(value);
  Cursor(out.data() + crcAt).uint32(crc32Ieee(bytesFrom(out, crcAt + 4)));
}

void appendRecordBatch(std::vector<uint8_t>& out, int64_t timestampMs, std::string_view value) {
  const auto valueLength = static_cast<int32_t>(value.size());
  // Record body: attributes, timestampDelta, offsetDelta, keyLength and headersCount take one
  // byte each, then the value's length and bytes.
  const auto recordBody =
      static_cast<int32_t>(5 + Cursor::uvarintSize(Cursor::zigzag(valueLength)) + value.size());
  const size_t recordSize =
      Cursor::uvarintSize(Cursor::zigzag(recordBody)) + static_cast<size_t>(recordBody);
  // batchLength counts from partitionLeaderEpoch to the end.
  const auto batchLength = static_cast<int32_t>(kBatchLengthFixedBytes + recordSize);

  // The header fields as written below, up to the crc and in all.
  static_assert(kBatchCrcAt == 8 + 4 + 4 + 1);
  static_assert(kBatchHeaderBytes == kBatchCrcAt + 4 + 2 + 4 + 8 + 8 + 8 + 2 + 4 + 4);
  const size_t crcAt = out.size() + kBatchCrcAt;
  Cursor c = Writer(out).extend(kLogOverhead + static_cast<size_t>(batchLength));
  c.int64(0);  // baseOffset
  c.int32(batchLength);
  c.int32(-1);           // partitionLeaderEpoch: set by the broker, outside the CRC
  c.int8(2);             // magic
  c.uint32(0);           // crc, filled in below
  c.int16(0);            // attributes: no compression, create time, not transactional
  c.int32(0);            // lastOffsetDelta: one record
  c.int64(timestampMs);  // baseTimestamp
  c.int64(timestampMs);  // maxTimestamp
  c.int64(-1);           // producerId: no idempotence
  c.int16(-1);           // producerEpoch
  c.int32(-1);           // baseSequence
  c.int32(1);            // recordCount
  c.varint(recordBody);
  c.int8(0);     // record attributes
  c.varlong(0);  // timestampDelta
  c.varint(0);   // offsetDelta
  c.varint(-1);  // null key
  c.varint(valueLength);
  c.raw(value);
  c.varint(0);  // no headers
  Cursor(out.data() + crcAt).uint32(crc32c(bytesFrom(out, crcAt + 4)));
}

uint32_t crc32Ieee(std::span<const uint8_t> data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes a uInt length: feed very large inputs in pieces.
  while (!data.empty()) {
    const size_t n = std::min<size_t>(data.size(), 1u << 30);
    crc = crc32(crc, data.data(), static_cast<uInt>(n));
    data = data.subspan(n);
  }
  return static_cast<uint32_t>(crc);
}

// Init and final XOR 0xFFFFFFFF. A record batch here holds one record of a few dozen bytes, so a
// 1 KiB table is as fast as a wider scheme and needs no library.
uint32_t crc32c(std::span<const uint8_t> data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : data)
    crc = kCastagnoliTable[(crc ^ b) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

}  // namespace op::kafka::wire
