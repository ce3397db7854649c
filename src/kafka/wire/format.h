#pragma once
// Byte layouts of the fixed parts of what goes over the wire: the frame, the request and response
// headers, the message set entry and the record batch header. Offsets count from the first byte
// of their structure; every field before an offset is a fixed-width big-endian integer. The
// writers (frame.cc, records.cc) and the readers (broker.cc, frame.cc) take their numbers from
// here, so a layout is stated once.

#include <cstddef>

namespace op::kafka::wire {

// Frame: an INT32 size (of what follows it), then the header and body.
inline constexpr size_t kFrameSizeBytes = 4;

// Request header v1 (v2 adds a tagged-field section after the client id):
//   size 4 | api key INT16 | api version INT16 | correlation id INT32 | client id INT16+bytes
inline constexpr size_t kRequestApiKeyAt = kFrameSizeBytes;                  // 4
inline constexpr size_t kRequestApiVersionAt = kRequestApiKeyAt + 2;         // 6
inline constexpr size_t kRequestCorrelationIdAt = kRequestApiVersionAt + 2;  // 8
inline constexpr size_t kRequestClientIdAt = kRequestCorrelationIdAt + 4;    // 12

// Response header v0, the only one the APIs used here answer with:
//   size 4 | correlation id INT32 | body
inline constexpr size_t kResponseCorrelationIdAt = kFrameSizeBytes;           // 4
inline constexpr size_t kResponseHeaderBytes = kResponseCorrelationIdAt + 4;  // 8
// The smallest size a response frame can claim: its correlation id.
inline constexpr size_t kMinResponseSize = kResponseHeaderBytes - kFrameSizeBytes;  // 4

// The log entry that starts both record formats: offset INT64 | length INT32 (of the rest).
inline constexpr size_t kLogLengthAt = 8;
inline constexpr size_t kLogOverhead = kLogLengthAt + 4;  // 12

// Message (formats 0 and 1), after its log entry:
//   crc 4 | magic 1 | attributes 1 | [timestamp 8, format 1] | key INT32+bytes | value INT32+bytes
// The crc covers magic .. end of value. The fixed part counts crc .. value length.
inline constexpr size_t kMessageCrcAt = kLogOverhead;              // 12, from the entry's start
inline constexpr size_t kMessageV0FixedBytes = 4 + 1 + 1 + 4 + 4;  // 14
inline constexpr size_t kMessageV1FixedBytes = kMessageV0FixedBytes + 8;  // 22

// Record batch (format 2) header, 61 bytes:
//   baseOffset 8 | batchLength 4 | partitionLeaderEpoch 4 | magic 1 | crc 4 | attributes 2 |
//   lastOffsetDelta 4 | baseTimestamp 8 | maxTimestamp 8 | producerId 8 | producerEpoch 2 |
//   baseSequence 4 | recordCount 4
// batchLength counts from partitionLeaderEpoch to the batch's end; the crc (CRC-32C) covers
// attributes .. the batch's end, so the leader epoch that the broker sets lies outside it.
inline constexpr size_t kBatchMagicAt = kLogOverhead + 4;      // 16
inline constexpr size_t kBatchCrcAt = kBatchMagicAt + 1;       // 17
inline constexpr size_t kBatchAttributesAt = kBatchCrcAt + 4;  // 21
inline constexpr size_t kBatchHeaderBytes = kBatchAttributesAt + 2 + 4 + 8 + 8 + 8 + 2 + 4 + 4;
// The part of the header that batchLength counts.
inline constexpr size_t kBatchLengthFixedBytes = kBatchHeaderBytes - kLogOverhead;  // 49

static_assert(kRequestClientIdAt == 12 && kResponseHeaderBytes == 8);
static_assert(kMessageV0FixedBytes == 14 && kMessageV1FixedBytes == 22);
static_assert(kBatchCrcAt == 17 && kBatchHeaderBytes == 61 && kBatchLengthFixedBytes == 49);

}  // namespace op::kafka::wire
