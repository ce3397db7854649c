/*
 * Checks the bytes of request frames and the limits on the size of a response. A request is built
 * in one buffer in a fixed order: beginRequest starts it with the header, the body is appended,
 * and finishRequest completes the size in front. The header's form depends on the API key and
 * version.
 */
#include "kafka/wire/frame.h"

#include <gtest/gtest.h>

#include <array>

#include "hex.h"
#include "kafka/wire/writer.h"

namespace op::kafka::wire {
namespace {

using testing::toHex;

TEST(Frame, FlexibleHeaderOnlyWhereTheProtocolSaysSo) {
  struct Case {
    ApiKey key;
    int16_t version;
    bool flexible;
  };
  // Each API has a row just below its first flexible version and one at it: 3 for ApiVersions, 9
  // for Metadata and Produce.
  const Case cases[] = {
      {ApiKey::ApiVersions, 0, false}, {ApiKey::ApiVersions, 2, false},
      {ApiKey::ApiVersions, 3, true},  {ApiKey::ApiVersions, 4, true},
      {ApiKey::Metadata, 5, false},    {ApiKey::Metadata, 8, false},
      {ApiKey::Metadata, 9, true},     {ApiKey::Produce, 3, false},
      {ApiKey::Produce, 8, false},     {ApiKey::Produce, 9, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usesFlexibleHeader(c.key, c.version), c.flexible)
        << static_cast<int>(c.key) << " v" << c.version;
  }
}

TEST(Frame, HeaderV1AndV2) {
  std::vector<uint8_t> out = {1, 2, 3};  // stale bytes of an earlier request are dropped
  beginRequest(out, ApiKey::Metadata, 1, 1, "order-producer");
  Writer(out).int32(-1);
  finishRequest(out);
  // The size leaves out its own four bytes: 2 + 2 + 4 + 2 + 14 + 4 = 28.
  EXPECT_EQ(toHex(out),
            "0000001c"                          // size 28
            "0003"                              // api key 3
            "0001"                              // version 1
            "00000001"                          // correlation id 1
            "000e6f726465722d70726f6475636572"  // client id, INT16 length
            "ffffffff");                        // body

  // The same buffer is used again, so the longer frame before it must leave nothing behind. There
  // is no body, and the size is 2 + 2 + 4 + 2 + 1 = 11.
  beginRequest(out, ApiKey::ApiVersions, 3, -2, "");
  finishRequest(out);
  EXPECT_EQ(toHex(out),
            "0000000b"  // size 11
            "0012"      // api key 18
            "0003"      // version 3
            "fffffffe"  // correlation id -2
            "0000"      // empty client id stays INT16-prefixed in header v2
            "00");      // header tagged fields
}

TEST(Frame, ResponseSizeBounds) {
  struct Case {
    // The four bytes as an unsigned number; the decoder reads them as signed, so 0xffffffff shows
    // up as -1 in the text.
    uint32_t size;
    std::string failure;  // empty: accepted
  };
  // Both limits are accepted and their neighbours refused: 4 passes and 3 does not, 104857600
  // passes and 104857601 does not. Negative sizes count as too small.
  const Case cases[] = {
      {4, ""},
      {static_cast<uint32_t>(kMaxResponseSize), ""},
      {3, "kafka: error decoding packet: response size 3 is too small"},
      {0, "kafka: error decoding packet: response size 0 is too small"},
      {0xffffffffu, "kafka: error decoding packet: response size -1 is too small"},
      {0x80000000u, "kafka: error decoding packet: response size -2147483648 is too small"},
      {static_cast<uint32_t>(kMaxResponseSize) + 1,
       "kafka: error decoding packet: response size 104857601 exceeds the limit of 104857600 "
       "bytes"},
      {0x7fffffffu,
       "kafka: error decoding packet: response size 2147483647 exceeds the limit of 104857600 "
       "bytes"},
  };
  for (const auto& c : cases) {
    // The highest byte goes first, as on the wire: 104857601 is 0x06400001 and becomes 06 40 00
    // 01.
    const std::array<uint8_t, 4> bytes = {
        static_cast<uint8_t>(c.size >> 24), static_cast<uint8_t>(c.size >> 16),
        static_cast<uint8_t>(c.size >> 8), static_cast<uint8_t>(c.size)};
    auto got = decodeResponseSize(bytes);
    if (c.failure.empty()) {
      ASSERT_TRUE(got.has_value()) << c.size;
      EXPECT_EQ(static_cast<uint32_t>(*got), c.size);
    } else {
      ASSERT_FALSE(got.has_value()) << c.size;
      EXPECT_EQ(got.error().text, c.failure);
      EXPECT_EQ(got.error().kind, ErrorKind::Decode);
    }
  }
}

}  // namespace
}  // namespace op::kafka::wire
