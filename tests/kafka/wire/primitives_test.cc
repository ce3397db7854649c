/*
 * Checks the wire primitives underneath the messages: varints, strings, byte fields, fixed-width
 * integers and array counts. Writer output is compared with reference hex, and Reader gets either
 * those bytes or hand-written ones, so an error made alike on both sides does not cancel out. A
 * Reader reports trouble through ok() and failure() instead of through return values, so the tests
 * look at its state after reading.
 */
#include <gtest/gtest.h>

#include <limits>

#include "hex.h"
#include "kafka/wire/reader.h"
#include "kafka/wire/writer.h"

namespace op::kafka::wire {
namespace {

using testing::fromHex;
using testing::toHex;

// Reference values of the protocol's varint encodings (computed independently).
TEST(Varints, ReferenceValuesBothWays) {
  struct Case {
    int64_t value;
    const char* unsignedHex;  // nullptr: not an unsigned value
    const char* zigzagHex;
  };
  // Zigzag maps 0, -1, 1, -2 to 0, 1, 2, 3 before the value is cut into 7-bit groups, lowest
  // first. 300 becomes 600: the low 7 bits are 0x58, with the continuation bit d8, and the rest is
  // 04. Doubling also halves the one-byte range: 63 fits as 7e, 64 needs 8001.
  const Case cases[] = {
      {0, "00", "00"},
      {1, "01", "02"},
      {-1, nullptr, "01"},
      {-2, nullptr, "03"},
      {2, "02", "04"},
      {29, "1d", "3a"},
      {35, "23", "46"},
      {63, "3f", "7e"},
      {64, "40", "8001"},
      {127, "7f", "fe01"},
      {128, "8001", "8002"},
      {300, "ac02", "d804"},
      {std::numeric_limits<int32_t>::max(), "ffffffff07", "feffffff0f"},
      {std::numeric_limits<int32_t>::min(), nullptr, "ffffffff0f"},
  };
  for (const auto& c : cases) {
    Writer w;
    w.varint(static_cast<int32_t>(c.value));
    EXPECT_EQ(toHex(w.bytes()), c.zigzagHex) << c.value;
    auto bytes = fromHex(c.zigzagHex);
    Reader r(bytes);
    EXPECT_EQ(r.varint(), c.value);
    EXPECT_TRUE(r.ok() && r.remaining() == 0) << c.value;
    // Negative values are left out, as the cast to uint64_t would turn them into huge numbers.
    if (c.unsignedHex) {
      Writer u;
      u.uvarint(static_cast<uint64_t>(c.value));
      EXPECT_EQ(toHex(u.bytes()), c.unsignedHex) << c.value;
      auto ub = fromHex(c.unsignedHex);
      Reader ur(ub);
      EXPECT_EQ(ur.uvarint(), static_cast<uint64_t>(c.value));
    }
  }
  Writer w;
  w.varlong(1798675200000);
  // Zigzag doubles the value to 3597350400000, which takes six 7-bit groups.
  EXPECT_EQ(toHex(w.bytes()), "80e0ab96d968");
  // Both 64-bit limits need the full ten bytes, and the minimum must survive zigzag without
  // overflow.
  for (int64_t v : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::max(),
                    std::numeric_limits<int64_t>::min()}) {
    Writer lw;
    lw.varlong(v);
    Reader r(lw.bytes());
    EXPECT_EQ(r.varlong(), v);
    EXPECT_TRUE(r.ok() && r.remaining() == 0) << v;
  }
}

TEST(Varints, TooLongOrCut) {
  struct Case {
    const char* hex;
    bool longForm;  // varlong instead of varint
    // An empty text means that the read must succeed.
    std::string failure;
  };
  const std::string tooLong = "kafka: error decoding packet: varint is too long";
  // Five groups give 35 bits, so the fifth byte may use just its low 4: 0f passes, while 1f and 70
  // set bits above 31. Nine groups give 63 bits, which leaves one for the tenth byte: 01 passes
  // and 02 overflows. Padded zeros such as 8080808000 are accepted within the length limit.
  const Case cases[] = {
      {"8080808000", false, ""},  // five bytes are allowed for 32 bits
      {"808080808000", false, tooLong},
      {"ffffffff0f", false, ""},  // the largest 32-bit value
      {"ffffffff1f", false, "kafka: error decoding packet: varint overflows 32 bits"},
      {"8080808070", false, "kafka: error decoding packet: varint overflows 32 bits"},
      {"80808080808080808000", true, ""},
      {"ffffffffffffffffff01", true, ""},  // the largest 64-bit value
      {"ffffffffffffffffff02", true, "kafka: error decoding packet: varint overflows 64 bits"},
      {"8080808080808080808000", true, tooLong},
      {"80", false, insufficientData().text},
      {"", true, insufficientData().text},
  };
  for (const auto& c : cases) {
    auto bytes = fromHex(c.hex);
    Reader r(bytes);
    // The returned value is ignored; this test is about whether the reader accepts the bytes and
    // which reason it gives.
    if (c.longForm) {
      r.varlong();
    } else {
      r.varint();
    }
    if (c.failure.empty()) {
      EXPECT_TRUE(r.ok()) << c.hex;
    } else {
      ASSERT_FALSE(r.ok()) << c.hex;
      EXPECT_EQ(r.failure().text, c.failure) << c.hex;
    }
  }
}

TEST(Strings, EveryFormRoundTrips) {
  // The fields carry no type marks, so the reads below must follow the writes in the same order.
  Writer w;
  w.string("ab");
  w.nullableString(std::nullopt);
  w.nullableString("");
  w.compactString("xyz");
  w.compactNullableString(std::nullopt);
  w.compactNullableString("q");
  w.bytesField(std::vector<uint8_t>{1, 2});
  w.nullBytes();
  w.boolean(true);
  EXPECT_EQ(toHex(w.bytes()),
            "00026162"      // STRING "ab"
            "ffff"          // NULLABLE_STRING null
            "0000"          // NULLABLE_STRING ""
            "0478797a"      // COMPACT_STRING "xyz": length + 1
            "00"            // COMPACT_NULLABLE_STRING null
            "0271"          // COMPACT_NULLABLE_STRING "q"
            "000000020102"  // BYTES
            "ffffffff"      // null BYTES
            "01");          // BOOLEAN

  Reader r(w.bytes());
  EXPECT_EQ(r.string(), "ab");
  EXPECT_EQ(r.nullableString(), std::nullopt);
  // The explicit optional makes this a check for a present but empty string, which must stay
  // distinct from the null read just before.
  EXPECT_EQ(r.nullableString(), std::optional<std::string_view>(""));
  EXPECT_EQ(r.compactString(), "xyz");
  EXPECT_EQ(r.compactNullableString(), std::nullopt);
  EXPECT_EQ(r.compactNullableString(), std::optional<std::string_view>("q"));
  auto b = r.nullableBytes();
  ASSERT_TRUE(b);
  EXPECT_EQ(toHex(*b), "0102");
  EXPECT_EQ(r.nullableBytes(), std::nullopt);
  EXPECT_TRUE(r.boolean());
  EXPECT_TRUE(r.ok());
  // Nothing may be left over, which shows that each read consumed exactly what its write produced.
  EXPECT_EQ(r.remaining(), 0u);
}

// The first failure sticks: later reads return zero values, move nothing and keep the reason.
TEST(Reader, FirstFailureSticks) {
  // Readable data follows the bad length, a 1 and a 0x7f, so the zeros returned below show that
  // the reader has stopped and did not just run out of bytes.
  auto bytes = fromHex("fffe 00000001 7f");
  Reader r(bytes);
  EXPECT_EQ(r.string(), "");  // length -2
  EXPECT_FALSE(r.ok());
  const size_t at = r.position();
  EXPECT_EQ(r.int32(), 0);
  EXPECT_EQ(r.int8(), 0);
  EXPECT_EQ(r.position(), at);
  EXPECT_EQ(r.failure().text, "kafka: error decoding packet: invalid string length");
  // A later call to invalid() must not replace the first reason either.
  r.invalid("another reason");
  EXPECT_EQ(r.failure().text, "kafka: error decoding packet: invalid string length");
}

TEST(Reader, BooleanAndBigEndian) {
  // The last eight bytes all differ, so a wrong byte order cannot go unnoticed, and 8000 checks
  // that the sign is kept.
  auto bytes = fromHex("02 00 8000 ffffffff 0102030405060708");
  Reader r(bytes);
  EXPECT_TRUE(r.boolean());  // any non-zero byte is true
  EXPECT_FALSE(r.boolean());
  EXPECT_EQ(r.int16(), -32768);
  EXPECT_EQ(r.uint32(), 0xffffffffu);
  EXPECT_EQ(r.int64(), 0x0102030405060708);
  EXPECT_TRUE(r.ok() && r.remaining() == 0);
}

TEST(Reader, CountsAgainstTheRemainingBytes) {
  // 3 elements of at least 4 bytes need 12 bytes; 11 remain.
  auto bytes = fromHex("00000003 0000000000000000000000");
  Reader r(bytes);
  // The argument is the smallest size of one element. A failed count comes back as 0, so a loop
  // over it does nothing.
  EXPECT_EQ(r.arrayCount(4), 0);
  EXPECT_EQ(r.failure(), insufficientData());

  // The boundary case: exactly 12 bytes remain and the count is accepted.
  auto exact = fromHex("00000003 000000000000000000000000");
  Reader e(exact);
  EXPECT_EQ(e.arrayCount(4), 3);
  EXPECT_TRUE(e.ok());

  auto nullable = fromHex("ffffffff");
  Reader n(nullable);
  // With `true` null is allowed and returned as -1, distinct from 0 for an empty array.
  EXPECT_EQ(n.arrayCount(4, true), -1);
  EXPECT_TRUE(n.ok());

  auto compactNull = fromHex("00");
  Reader c(compactNull);
  // The compact form stores count + 1, so the byte 00 is null and gives the same -1.
  EXPECT_EQ(c.compactArrayCount(1, true), -1);
  EXPECT_TRUE(c.ok());
}

}  // namespace
}  // namespace op::kafka::wire
