/*
 * Converts between duration text and a signed nanosecond count, working on an unsigned 64-bit
 * magnitude and applying the sign at the edge. Parsing eats the text from the front, one number
 * and unit per loop turn, looks the unit up in a fixed table and adds the group to a running
 * total. Formatting picks its units by size and prints digits through two append helpers. Parse
 * errors show the input through the quoting function.
 */
#include "app/duration.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

namespace op {
namespace {

constexpr uint64_t kTwoTo63 = uint64_t{1} << 63;

struct Unit {
  std::string_view name;
  uint64_t nanos;
};

// Names are compared byte for byte, so "MS" is unknown, and the two look-alike micro spellings
// need a row each because their bytes differ.
constexpr std::array<Unit, 8> kUnits{{
    {"ns", 1},
    {"us", 1'000},
    {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},  // Greek small letter mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

std::optional<uint64_t> unitNanos(std::string_view name) {
  for (const Unit& unit : kUnits) {
    if (unit.name == name) return unit.nanos;
  }
  return std::nullopt;
}

// 10^32: a fraction whose scale reaches it adds less than one nanosecond of any unit.
constexpr unsigned __int128 kScaleCap = [] {
  // No integer literal is wide enough for 10^32, so it is multiplied out at compile time.
  unsigned __int128 v = 1;
  for (int i = 0; i < 32; ++i)
    v *= 10;
  return v;
}();

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::unexpected<Error> invalid(std::string_view input) {
  return configurationFailure("invalid duration " + quoteEscapingNonAscii(input));
}

// Appends `value` in decimal.
void appendUnsigned(std::string& out, uint64_t value) {
  // The largest uint64_t, 18446744073709551615, has 20 digits.
  char digits[20];
  int n = 0;
  // The body runs at least once so that zero prints as "0", as "25h0m0s" needs.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0)
    out.push_back(digits[--n]);
}

// Appends "." and the `width` low decimal digits of `fraction` without trailing zeros, or
// nothing when they are all zero.
void appendFraction(std::string& out, uint64_t fraction, int width) {
  // Callers pass a width of 3, 6 or 9, so nine places are enough. Filling from the right keeps
  // inner zeros: 1050 ns arrives as fraction 50 with width 3, becomes "050" and prints as ".05".
  char digits[9];
  int n = width;
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  while (n > 0 && digits[n - 1] == '0')
    --n;
  if (n == 0) return;
  out.push_back('.');
  out.append(digits, static_cast<size_t>(n));
}

}  // namespace

std::string quoteEscapingNonAscii(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    // A plain char may be signed; a byte such as 0xc2 would then be negative and index outside
    // kHex.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f) {
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    } else {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

Result<std::chrono::nanoseconds> parseDuration(std::string_view input) {
  std::string_view s = input;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Compared after the sign is gone, so "-0" and "+0" pass too. "00" and "0.0" do not match and
  // still need a unit.
  if (s == "0") return std::chrono::nanoseconds{0};
  if (s.empty()) return invalid(input);

  // The magnitude, at most 2^63 (reachable only by a negative value).
  uint64_t total = 0;
  while (!s.empty()) {
    // Only the first group can fail here, because the unit scan below stops at a digit, a point or
    // the end. A later sign becomes part of the unit name: "1h-5m" fails on unit "h-".
    if (!(s.front() == '.' || isDigit(s.front()))) return invalid(input);

    // Whole part: must stay within 2^63.
    uint64_t whole = 0;
    size_t wholeDigits = 0;
    while (wholeDigits < s.size() && isDigit(s[wholeDigits])) {
      uint64_t digit = static_cast<uint64_t>(s[wholeDigits] - '0');
      // This test keeps the multiplication from wrapping; the one after it catches a last digit
      // that passes 2^63.
      if (whole > kTwoTo63 / 10) return invalid(input);
      whole = whole * 10 + digit;
      if (whole > kTwoTo63) return invalid(input);
      ++wholeDigits;
    }
    s.remove_prefix(wholeDigits);

    // Fraction: digits accumulate while they fit; later ones are read and ignored. `scale`
    // stops growing beyond 10^32, where a fraction of any unit is below one nanosecond.
    unsigned __int128 fraction = 0;
    unsigned __int128 scale = 1;
    size_t fractionDigits = 0;
    if (!s.empty() && s.front() == '.') {
      s.remove_prefix(1);
      bool ignoring = false;
      while (fractionDigits < s.size() && isDigit(s[fractionDigits])) {
        uint64_t digit = static_cast<uint64_t>(s[fractionDigits] - '0');
        ++fractionDigits;
        if (ignoring) continue;
        unsigned __int128 next = fraction * 10 + digit;
        if (next > kTwoTo63 || scale >= kScaleCap) {
          ignoring = true;
          continue;
        }
        // Both grow together or not at all, so fraction / scale remains the value of the digits
        // kept.
        fraction = next;
        scale *= 10;
      }
      s.remove_prefix(fractionDigits);
    }
    // One side of the point may be empty, as in "1.s" or ".5s", but not both.
    if (wholeDigits == 0 && fractionDigits == 0) return invalid(input);

    // Unit: every character up to the next digit or point.
    size_t unitLength = 0;
    while (unitLength < s.size() && s[unitLength] != '.' && !isDigit(s[unitLength]))
      ++unitLength;
    std::string_view unitName = s.substr(0, unitLength);
    s.remove_prefix(unitLength);
    if (unitName.empty())
      return configurationFailure("missing unit in duration " + quoteEscapingNonAscii(input));
    auto unit = unitNanos(unitName);
    if (!unit) {
      return configurationFailure("unknown unit " + quoteEscapingNonAscii(unitName) +
                                  " in duration " + quoteEscapingNonAscii(input));
    }

    unsigned __int128 group = static_cast<unsigned __int128>(whole) * *unit;
    // Multiplying before dividing keeps the precision, and the division rounds down. For "1.5h" it
    // adds 5 * 3'600'000'000'000 / 10, which is 30 minutes. The product needs the 128-bit type.
    group += fraction * *unit / scale;
    if (group > kTwoTo63) return invalid(input);
    total += static_cast<uint64_t>(group);
    if (total > kTwoTo63) return invalid(input);
  }
  if (negative) {
    // -2^63 is representable; the cast of 2^63 to int64 is done through the wrap-around.
    return std::chrono::nanoseconds{static_cast<int64_t>(0 - total)};
  }
  // A positive value ends at 2^63-1, one below what the loop lets through for negative ones.
  if (total > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return invalid(input);
  }
  return std::chrono::nanoseconds{static_cast<int64_t>(total)};
}

std::string formatDuration(std::chrono::nanoseconds duration) {
  int64_t count = duration.count();
  // Handled apart, since the branch for small values would print "0ns".
  if (count == 0) return "0s";
  std::string out;
  out.reserve(32);
  // The magnitude as unsigned, so that -2^63 prints in full.
  uint64_t magnitude = count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  if (count < 0) out.push_back('-');

  if (magnitude < 1'000'000'000) {
    if (magnitude < 1'000) {
      appendUnsigned(out, magnitude);
      out.append("ns");
    } else if (magnitude < 1'000'000) {
      appendUnsigned(out, magnitude / 1'000);
      appendFraction(out, magnitude % 1'000, 3);
      out.append("\u00b5s");
    } else {
      appendUnsigned(out, magnitude / 1'000'000);
      appendFraction(out, magnitude % 1'000'000, 6);
      out.append("ms");
    }
    return out;
  }

  uint64_t nanos = magnitude % 1'000'000'000;
  uint64_t seconds = magnitude / 1'000'000'000;
  uint64_t hours = seconds / 3600;
  // Must come before seconds is reduced: 5430 seconds give 90 % 60 = 30 minutes, then 30 seconds.
  uint64_t minutes = seconds / 60 % 60;
  seconds %= 60;
  if (hours != 0) {
    appendUnsigned(out, hours);
    out.push_back('h');
  }
  if (hours != 0 || minutes != 0) {
    appendUnsigned(out, minutes);
    out.push_back('m');
  }
  appendUnsigned(out, seconds);
  appendFraction(out, nanos, 9);
  out.push_back('s');
  return out;
}

}  // namespace op
