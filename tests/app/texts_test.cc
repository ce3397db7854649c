// The version text and the decimal integer text.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "app/decimal_integer.h"
#include "app/protocol_version_text.h"

namespace op {
namespace {

using kafka::protocolVersion;

TEST(ParseProtocolVersion, AcceptsBothShapes) {
  // Numbers are compared by value: "1.02.003" gives 1, 2, 3, and a three-part text leaves the
  // fourth number 0.
  struct Case {
    const char* text;
    protocolVersion version;
  };
  const Case cases[] = {
      {"2.8.0", {2, 8, 0, 0}},       {"0.10.2.1", {0, 10, 2, 1}},
      {"0.10.0.0", {0, 10, 0, 0}},   {"10.0.0", {10, 0, 0, 0}},
      {"1.02.003", {1, 2, 3, 0}},    {"0.00.0.0", {0, 0, 0, 0}},
      {"99.99.99", {99, 99, 99, 0}}, {"18446744073709551615.0.0", {UINT64_MAX, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto parsed = parseProtocolVersion(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().text;
    EXPECT_EQ(*parsed, c.version) << c.text;
  }
}

TEST(ParseProtocolVersion, RejectsOtherShapes) {
  const char* texts[] = {"",        "3.1",      "2.8",       "0.10.0",  "0.8.2",
                         "2.8.0.0", "00.1.2.3", "0.1.2.3.4", "2.8.0 ",  " 2.8.0",
                         "+2.8.0",  "2.8.x",    "2..8.0",    "2.8.0.",  ".2.8.0",
                         "0.10.2.", "0,10,2,1", "v2.8.0",    "0-10.2.1"};
  for (const char* text : texts) {
    auto parsed = parseProtocolVersion(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    // The rejected text is quoted unchanged, surrounding spaces included.
    EXPECT_EQ(parsed.error().text, std::string("invalid version `") + text + "`");
  }
}

TEST(ParseProtocolVersion, RangeErrorNamesTheNumber) {
  // The second number is 2^64, one above UINT64_MAX. The shape is valid, so the error is about
  // range and quotes that number alone.
  auto parsed = parseProtocolVersion("0.18446744073709551616.0.0");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().text, "version number out of range: 18446744073709551616");
}

TEST(ParseDecimalInteger, Table) {
  struct Case {
    const char* text;
    // nullopt means the text must be refused. The limits are tested in pairs: 9223372036854775807
    // parses and one more does not, and likewise on the negative side, whose limit is one larger
    // in magnitude.
    std::optional<int64_t> value;
  };
  const Case cases[] = {
      {"5", 5},
      {"+5", 5},
      {"005", 5},
      {"0", 0},
      {"-3", -3},
      {"-0", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1_0", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"abc", std::nullopt},
      {"+-5", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parseDecimalInteger(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace op
