#include "kafka/wire/records.h"

#include <gtest/gtest.h>

#include <string>

#include "hex.h"
#include "kafka/wire/reader.h"

namespace op::kafka::wire {
namespace {

using testing::fromHex;
using testing::toHex;

std::span<const uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The order line of the protocol notes' worked examples: 29 bytes.
constexpr std::string_view kValue = "books\tnovel\t3\t2026-12-31\t90\tY";
constexpr int64_t kTimestamp = 1798675200000;  // 2026-12-31T00:00:00Z

TEST(Crc, KnownAnswers) {
  const std::string zeros(32, '\0'), ones(32, '\xff');
  struct Case {
    std::string_view input;
    uint32_t ieee, castagnoli;
  };
  const Case cases[] = {
      // The CRC catalogue's check input "123456789".
      {"123456789", 0xCBF43926u, 0xE3069283u},
      {"", 0u, 0u},
      // RFC 3720 appendix B.4 (iSCSI CRC-32C): 32 bytes of zeros and of ones.
      {zeros, 0x190A55ADu, 0x8A9136AAu},
      {ones, 0xFF6CAB0Bu, 0x62A8AB43u},
      // zlib's crc32 of the pangram, a widely quoted vector.
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u, 0x22620404u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crc32Ieee(bytesOf(c.input)), c.ieee) << c.input.size() << " bytes";
    EXPECT_EQ(crc32c(bytesOf(c.input)), c.castagnoli) << c.input.size() << " bytes";
  }
}

TEST(MessageSet, Format1MatchesTheWorkedExample) {
  std::vector<uint8_t> out;
  appendMessageSet(out, 1, kTimestamp, kValue);
  EXPECT_EQ(toHex(out),
            "0000000000000000"  // offset 0
            "00000033"          // message_size 51 = 22 + 29
            "94557087"          // CRC-32 over magic .. end of value
            "01"                // magic 1
            "00"                // attributes: no codec, create time
            "000001a2c9657800"  // timestamp 1798675200000
            "ffffffff"          // null key
            "0000001d"          // value length 29
            "626f6f6b73096e6f76656c093309323032362d31322d33310939300959");
}

TEST(MessageSet, Format0MatchesTheWorkedExample) {
  std::vector<uint8_t> out;
  appendMessageSet(out, 0, kTimestamp, kValue);  // magic 0 has no timestamp: ignored
  EXPECT_EQ(toHex(out),
            "0000000000000000"  // offset 0
            "0000002b"          // message_size 43 = 14 + 29
            "9dd7ad44"          // CRC-32 over magic .. end of value
            "00"                // magic 0
            "00"                // attributes
            "ffffffff"          // null key
            "0000001d"          // value length 29
            "626f6f6b73096e6f76656c093309323032362d31322d33310939300959");
}

TEST(RecordBatch, MatchesTheWorkedExample) {
  std::vector<uint8_t> out;
  appendRecordBatch(out, kTimestamp, kValue);
  EXPECT_EQ(toHex(out),
            "0000000000000000"  // baseOffset 0
            "00000055"          // batchLength 85: partitionLeaderEpoch .. end
            "ffffffff"          // partitionLeaderEpoch -1
            "02"                // magic 2
            "aca4f59c"          // CRC-32C over attributes .. end
            "0000"              // attributes
            "00000000"          // lastOffsetDelta 0
            "000001a2c9657800"  // baseTimestamp
            "000001a2c9657800"  // maxTimestamp
            "ffffffffffffffff"  // producerId -1
            "ffff"              // producerEpoch -1
            "ffffffff"          // baseSequence -1
            "00000001"          // recordCount 1
            "46"                // record length 35 (zig-zag)
            "00"                // record attributes
            "00"                // timestampDelta 0
            "00"                // offsetDelta 0
            "01"                // key length -1: null key
            "3a"                // value length 29 (zig-zag)
            "626f6f6b73096e6f76656c093309323032362d31322d33310939300959"  // value
            "00");                                                        // no headers
}

// The builders append: bytes already in the buffer stay and are outside the CRC.
TEST(Records, AppendAfterExistingBytes) {
  const std::vector<uint8_t> prefix = {0xde, 0xad, 0xbe, 0xef};
  for (int magic : {0, 1, 2}) {
    std::vector<uint8_t> alone, after = prefix;
    if (magic == 2) {
      appendRecordBatch(alone, kTimestamp, kValue);
      appendRecordBatch(after, kTimestamp, kValue);
    } else {
      appendMessageSet(alone, static_cast<int8_t>(magic), kTimestamp, kValue);
      appendMessageSet(after, static_cast<int8_t>(magic), kTimestamp, kValue);
    }
    ASSERT_EQ(after.size(), prefix.size() + alone.size()) << "magic " << magic;
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), after.begin()));
    EXPECT_TRUE(std::equal(alone.begin(), alone.end(), after.begin() + 4)) << "magic " << magic;
  }
}

// Every length field agrees with the bytes, across the value lengths where the varints of the
// record grow from one to two and three bytes, and every CRC verifies.
TEST(Records, LengthsAndCrcsHoldForEveryValueSize) {
  for (size_t length : {0u, 1u, 57u, 58u, 63u, 64u, 8183u, 8184u, 8191u, 8192u, 100000u}) {
    const std::string value(length, 'x');
    SCOPED_TRACE("value length " + std::to_string(length));

    for (int8_t magic : {int8_t{0}, int8_t{1}}) {
      std::vector<uint8_t> out;
      appendMessageSet(out, magic, kTimestamp, value);
      Reader r(out);
      EXPECT_EQ(r.int64(), 0);
      const int32_t messageSize = r.int32();
      EXPECT_EQ(static_cast<size_t>(messageSize), r.remaining());
      const uint32_t crc = r.uint32();
      EXPECT_EQ(crc, crc32Ieee(std::span<const uint8_t>(out).subspan(16)));
      EXPECT_EQ(r.int8(), magic);
      EXPECT_EQ(r.int8(), 0);
      if (magic == 1) {
        EXPECT_EQ(r.int64(), kTimestamp);
      }
      EXPECT_EQ(r.nullableBytes(), std::nullopt);
      auto got = r.nullableBytes();
      ASSERT_TRUE(r.ok() && got);
      EXPECT_EQ(got->size(), length);
      EXPECT_EQ(r.remaining(), 0u);
    }

    std::vector<uint8_t> out;
    appendRecordBatch(out, kTimestamp, value);
    Reader r(out);
    EXPECT_EQ(r.int64(), 0);
    EXPECT_EQ(static_cast<size_t>(r.int32()), out.size() - 12);
    EXPECT_EQ(r.int32(), -1);
    EXPECT_EQ(r.int8(), 2);
    EXPECT_EQ(r.uint32(), crc32c(std::span<const uint8_t>(out).subspan(21)));
    r.skip(40);  // attributes .. recordCount, checked by the worked example
    const int32_t recordLength = r.varint();
    EXPECT_EQ(static_cast<size_t>(recordLength), r.remaining());
    EXPECT_EQ(r.int8(), 0);
    EXPECT_EQ(r.varlong(), 0);
    EXPECT_EQ(r.varint(), 0);
    EXPECT_EQ(r.varint(), -1);
    EXPECT_EQ(static_cast<size_t>(r.varint()), length);
    r.skip(length);
    EXPECT_EQ(r.varint(), 0);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
  }
}

}  // namespace
}  // namespace op::kafka::wire
