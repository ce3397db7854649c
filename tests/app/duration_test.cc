/*
 * Table-driven tests pin the duration text format from both sides: parseDuration turns text into
 * int64 nanoseconds or an error text, and formatDuration turns nanoseconds into text. The first
 * three tests walk a local table of cases. The last one chains the two functions, so a change of
 * spelling on one side that the other does not follow shows up there. The ends of the int64 range
 * appear in the parsing, the formatting and the round trip.
 */
#include "app/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace op {
namespace {

using std::chrono::nanoseconds;

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(ParseDuration, AcceptsEveryForm) {
  struct Case {
    const char* text;
    int64_t nanos;
  };
  // A fraction is cut, not rounded: 0.333...h is a hair under 1200000000000 ns and gives
  // 1199999999999. The negative range reaches one further than the positive one, so
  // -9223372036854775808ns passes while the same number without the sign is refused in the next
  // test.
  const Case cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"0s", 0},
      {"1ns", 1},
      {"1us", 1'000},
      {"1\u00b5s", 1'000},  // micro sign
      {"1\u03bcs", 1'000},  // Greek mu
      {"1ms", 1'000'000},
      {"1s", kSecond},
      {"1m", 60 * kSecond},
      {"1h", 3600 * kSecond},
      {"1.5s", 1'500'000'000},
      {"1.s", kSecond},
      {".5s", 500'000'000},
      {"-.5s", -500'000'000},
      {"+5s", 5 * kSecond},
      {"1h30m", 5400 * kSecond},
      {"1.5h", 5400 * kSecond},
      {"1s1s", 2 * kSecond},  // groups add up, even in any order or repeated
      {"1ms1h", 3600 * kSecond + 1'000'000},
      {"500ms", 500'000'000},
      {"007s", 7 * kSecond},
      {"1.0000000001s", kSecond},  // below a nanosecond is dropped
      {"0.3333333333333333333333333333333333333333h", 1'200'000'000'000 - 1},
      {"9223372036854775807ns", kMax},
      {"-9223372036854775808ns", kMin},
      {"2562047h47m16.854775807s", kMax},
      {"-2562047h47m16.854775808s", kMin},
      // Fraction digits beyond what 64 bits carry are read and ignored.
      {"1.00000000000000000000000000000000000000000000000009s", kSecond},
      {"0.000000000000000000000000000000000000000000000001h", 0},
  };
  for (const Case& c : cases) {
    auto parsed = parseDuration(c.text);
    // A failed parse stops the test here, since count() below needs a value; error() is evaluated
    // only in that case.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().text;
    EXPECT_EQ(parsed->count(), c.nanos) << c.text;
  }
}

TEST(ParseDuration, RejectsWithTextNamingTheFault) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A unit runs up to the next digit or dot, so 1s-1s complains of the unit "s-", and 1..5s, whose
  // number ends at the second dot, of a missing one. A single 0 needs no unit, but 00 does.
  // 3000000h is past the roughly 2562047 hours that 64-bit nanoseconds can hold.
  const Case cases[] = {
      {"", R"(invalid duration "")"},
      {"-", R"(invalid duration "-")"},
      {"+", R"(invalid duration "+")"},
      {"00", R"(missing unit in duration "00")"},
      {"10", R"(missing unit in duration "10")"},
      {"1s5", R"(missing unit in duration "1s5")"},
      {"1S", R"(unknown unit "S" in duration "1S")"},
      {"1d", R"(unknown unit "d" in duration "1d")"},
      {"1s ", R"(unknown unit "s " in duration "1s ")"},
      {"1 s", R"(unknown unit " s" in duration "1 s")"},
      {" 1s", R"(invalid duration " 1s")"},
      {"s", R"(invalid duration "s")"},
      {".s", R"(invalid duration ".s")"},
      {"1..5s", R"(missing unit in duration "1..5s")"},
      {"--1s", R"(invalid duration "--1s")"},
      {"1s-1s", R"(unknown unit "s-" in duration "1s-1s")"},
      {"9223372036854775808ns", R"(invalid duration "9223372036854775808ns")"},
      {"-9223372036854775809ns", R"(invalid duration "-9223372036854775809ns")"},
      {"2562047h47m16.854775808s", R"(invalid duration "2562047h47m16.854775808s")"},
      {"99999999999999999999s", R"(invalid duration "99999999999999999999s")"},
      {"3000000h", R"(invalid duration "3000000h")"},
      // Escaping: quote and backslash get a backslash; control and non-ASCII bytes are \xHH.
      {"1\"\\", R"(unknown unit "\"\\" in duration "1\"\\")"},
      {"1\t\x7f", R"(unknown unit "\x09\x7f" in duration "1\x09\x7f")"},
      {"1\u79d2", R"(unknown unit "\xe7\xa7\x92" in duration "1\xe7\xa7\x92")"},
      {"\n", R"(invalid duration "\x0a")"},
  };
  for (const Case& c : cases) {
    auto parsed = parseDuration(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text << " gave " << parsed->count();
    EXPECT_EQ(parsed.error().text, c.error);
  }
}

TEST(FormatDuration, PrintsTheShortestForm) {
  struct Case {
    int64_t nanos;
    const char* text;
  };
  // From one second up, a printed unit is followed by the smaller ones even when they are zero:
  // 3600 s gives 1h0m0s. Below one second a single unit is picked and trailing zeros of the
  // fraction go, so 1500 ns is 1.5 microseconds.
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1'000, "1\u00b5s"},
      {1'500, "1.5\u00b5s"},
      {1'001, "1.001\u00b5s"},
      {1'000'000, "1ms"},
      {1'234'567, "1.234567ms"},
      {500'000'000, "500ms"},
      {999'999'999, "999.999999ms"},
      {kSecond, "1s"},
      {1'500'000'000, "1.5s"},
      {kSecond + 1, "1.000000001s"},
      {90 * kSecond, "1m30s"},
      {120 * kSecond, "2m0s"},
      {3600 * kSecond, "1h0m0s"},
      {5400 * kSecond, "1h30m0s"},
      {25 * 3600 * kSecond, "25h0m0s"},
      {-kSecond, "-1s"},
      {-1'500, "-1.5\u00b5s"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(formatDuration(nanoseconds{c.nanos}), c.text) << c.nanos;
}

TEST(FormatDuration, ParsesBackToTheSameValue) {
  // 61 s + 5 ns passes through 1m1.000000005s and -7 h - 3 ns through -7h0m0.000000003s, so the
  // sign and the zeros inside the fraction must survive. kMin has no positive counterpart in
  // int64_t.
  const int64_t values[] = {1,    1'500, 999'999'999, 61 * kSecond + 5, -7 * 3600 * kSecond - 3,
                            kMax, kMin};
  for (int64_t value : values) {
    auto back = parseDuration(formatDuration(nanoseconds{value}));
    ASSERT_TRUE(back.has_value()) << value;
    EXPECT_EQ(back->count(), value);
  }
}

}  // namespace
}  // namespace op
