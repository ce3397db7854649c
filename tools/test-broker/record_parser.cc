#include "test-broker/record_parser.h"

#include <isa-l/crc.h>
#include <zlib.h>

#include "kafka/wire/reader.h"

namespace op::test {
namespace {

using kafka::wire::Reader;

uint32_t crcOf(std::span<const uint8_t> bytes, bool castagnoli) {
  return castagnoli ? crc32Castagnoli(bytes) : crc32Ieee(bytes);
}

// One message of a format 0/1 message set; `r` is positioned at its offset field.
bool parseMessage(Reader& r, int8_t expectedMagic, ParsedRecords& out) {
  r.int64();  // the producer's offset: ignored, the broker assigns its own
  int32_t size = r.int32();
  const int32_t minSize = expectedMagic == 0 ? 14 : 22;
  if (!r.ok() || size < minSize || static_cast<size_t>(size) > r.remaining()) return false;
  auto message = r.raw(static_cast<size_t>(size));
  Reader m(message);
  uint32_t crc = m.uint32();
  auto covered = message.subspan(4);
  int8_t magic = m.int8();
  if (out.magic < 0) out.magic = magic;
  if (magic != expectedMagic) return false;
  if (crc != crc32Ieee(covered)) return false;
  int8_t attributes = m.int8();
  if (attributes != 0) return false;  // compression and log-append time are not taken
  RecordView record;
  if (magic == 1) record.timestampMs = m.int64();
  record.key = m.nullableBytes();
  record.value = m.nullableBytes();
  if (!m.ok() || m.remaining() != 0) return false;
  out.records.push_back(record);
  return true;
}

bool parseMessageSet(std::span<const uint8_t> data, int8_t expectedMagic, ParsedRecords& out) {
  Reader r(data);
  while (r.remaining() > 0) {
    if (!parseMessage(r, expectedMagic, out)) return false;
  }
  return !out.records.empty();
}

// A varint length of -1 (null) or 0..remaining.
std::optional<std::span<const uint8_t>> varBytes(Reader& r, bool nullable, bool& ok) {
  int32_t n = r.varint();
  if (!r.ok()) return ok = false, std::nullopt;
  if (n == -1 && nullable) return std::nullopt;
  if (n < 0 || static_cast<size_t>(n) > r.remaining()) return ok = false, std::nullopt;
  return r.raw(static_cast<size_t>(n));
}

bool parseRecord(Reader& batch, int32_t index, int64_t baseTimestamp, ParsedRecords& out) {
  int32_t length = batch.varint();
  if (!batch.ok() || length < 0 || static_cast<size_t>(length) > batch.remaining()) return false;
  Reader r(batch.raw(static_cast<size_t>(length)));
  r.int8();  // attributes: unused
  int64_t timestampDelta = r.varlong();
  int32_t offsetDelta = r.varint();
  if (!r.ok() || offsetDelta != index) return false;
  bool ok = true;
  RecordView record;
  record.timestampMs = baseTimestamp + timestampDelta;
  record.key = varBytes(r, true, ok);
  record.value = varBytes(r, true, ok);
  int32_t headers = r.varint();
  if (!ok || !r.ok() || headers < 0) return false;
  for (int32_t h = 0; h < headers; ++h) {
    varBytes(r, false, ok);  // header key
    varBytes(r, true, ok);   // header value
    if (!ok) return false;
  }
  if (!r.ok() || r.remaining() != 0) return false;
  out.records.push_back(record);
  return true;
}

bool parseBatch(std::span<const uint8_t> data, ParsedRecords& out) {
  constexpr int32_t kBatchHeaderAfterLength = 49;  // partitionLeaderEpoch .. recordCount
  Reader r(data);
  r.int64();  // baseOffset: assigned by the broker
  int32_t batchLength = r.int32();
  if (!r.ok() || batchLength < kBatchHeaderAfterLength) return false;
  // Exactly one batch: its length must cover the rest of the field.
  if (static_cast<size_t>(batchLength) != r.remaining()) return false;
  r.int32();  // partitionLeaderEpoch: set by the broker on append
  int8_t magic = r.int8();
  out.magic = magic;
  if (magic != 2) return false;
  uint32_t crc = r.uint32();
  if (crc != crcOf(data.subspan(21), true)) return false;
  int16_t attributes = r.int16();
  if ((attributes & 0x07) != 0 || (attributes & 0x30) != 0) return false;  // codec, txn, control
  int32_t lastOffsetDelta = r.int32();
  int64_t baseTimestamp = r.int64();
  r.int64();  // maxTimestamp
  r.int64();  // producerId
  r.int16();  // producerEpoch
  r.int32();  // baseSequence
  int32_t count = r.int32();
  if (!r.ok() || count < 1 || lastOffsetDelta != count - 1) return false;
  // Each record takes at least 7 bytes; refuse counts the bytes cannot hold.
  if (static_cast<size_t>(count) > r.remaining() / 7) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (!parseRecord(r, i, baseTimestamp, out)) return false;
  }
  return r.ok() && r.remaining() == 0;
}

}  // namespace

uint32_t crc32Ieee(std::span<const uint8_t> data) {
  return static_cast<uint32_t>(::crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

uint32_t crc32Castagnoli(std::span<const uint8_t> data) {
  // ISA-L's iSCSI CRC takes and returns the register without the standard inversions.
  return ~crc32_iscsi(const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()),
                      0xFFFFFFFFu);
}

void parseRecords(std::span<const uint8_t> data, int8_t expectedMagic, ParsedRecords& out) {
  out.ok = false;
  out.magic = -1;
  out.records.clear();
  bool ok = expectedMagic == 2 ? parseBatch(data, out) : parseMessageSet(data, expectedMagic, out);
  if (!ok) out.records.clear();
  out.ok = ok;
}

}  // namespace op::test
