#pragma once
// The record formats: a one-message message set in format 0 (no timestamp) or format 1
// (create-time timestamp), CRC-32 over magic..value; and a one-record batch of format 2
// (CRC-32C, producer id/epoch/base sequence -1, timestamp delta 0, no key, no headers).
// Each appends to `out` and returns nothing: they cannot fail. No state: thread-safe.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace op::kafka::wire {

// magic 0 ignores `timestampMs`.
void appendMessageSet(std::vector<uint8_t>& out, int8_t magic, int64_t timestampMs,
                      std::string_view value);
void appendRecordBatch(std::vector<uint8_t>& out, int64_t timestampMs, std::string_view value);

// CRC-32/IEEE (zlib's) and CRC-32C (Castagnoli, our own table), standard init and final XOR.
uint32_t crc32Ieee(std::span<const uint8_t> data);
uint32_t crc32c(std::span<const uint8_t> data);

}  // namespace op::kafka::wire
