#pragma once
// Strict parsing of the records field of a produce request: a message set of format 0 or 1
// (CRC-32/IEEE over magic..value), or exactly one record batch of format 2 (CRC-32C over
// attributes..end). Sizes, magic, counts, offset deltas and varint lengths are all checked;
// compressed, transactional and control data are refused. Nothing is trusted from the bytes.
// Stateless, thread-safe.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace op::test {

struct RecordView {
  int64_t timestampMs = -1;
  std::optional<std::span<const uint8_t>> key;
  std::optional<std::span<const uint8_t>> value;
};

struct ParsedRecords {
  bool ok = false;
  int8_t magic = -1;  // of the first entry, when it could be read
  std::vector<RecordView> records;
};

// `expectedMagic` is 0, 1 or 2 (the format that the produce version carries). `out` is
// cleared and reused; its views point into `data`.
void parseRecords(std::span<const uint8_t> data, int8_t expectedMagic, ParsedRecords& out);

// Checksums used by the record formats (independent of the client's own).
uint32_t crc32Ieee(std::span<const uint8_t> data);
uint32_t crc32Castagnoli(std::span<const uint8_t> data);

}  // namespace op::test
