/*
 * Turns one literal token into a typed Scalar or a message that says why it is malformed.
 * parseScalar picks the route from the first few characters: date-time, local time or number. Each
 * route must consume the whole token, so trailing characters are an error and not left for the
 * caller. Numbers are first checked against the grammar by scanDigits and only then converted,
 * which lets the conversion loops assume valid digits. parseTime serves both date-times and local
 * times and returns a bare reason that its callers wrap with the token.
 */
#include "config/toml/scalar.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "config/toml/quote.h"

namespace op::toml {
namespace {

using Failure = std::unexpected<Error>;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Returns -1 for anything that is not a digit of the base. In base 10 an 'e' has value 14 and is
// refused, which is what stops scanDigits at an exponent.
int digitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

// Scans digits of the base from s[at], '_' allowed only between two digits. Returns the end, or
// npos when an underscore is misplaced; returns at when there is no digit.
size_t scanDigits(std::string_view s, size_t at, int base) {
  size_t i = at;
  if (i >= s.size() || digitValue(s[i], base) < 0) return at;
  ++i;
  while (i < s.size()) {
    if (digitValue(s[i], base) >= 0) {
      ++i;
    } else if (s[i] == '_') {
      // The underscore is taken together with the digit after it, so "1_" and "1__0" fail here. A
      // leading underscore fails earlier, as "no digit".
      if (i + 1 >= s.size() || digitValue(s[i + 1], base) < 0) return std::string_view::npos;
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

Failure invalid(std::string_view what, std::string_view token, std::string_view why = {}) {
  std::string text = "invalid " + std::string(what) + " " + quoteEscapingUnprintable(token);
  if (!why.empty()) text += ": " + std::string(why);
  return configurationFailure(std::move(text));
}

// Prints the token unquoted: by the time a range is checked, the token has passed the grammar and
// holds only number characters.
Failure outOfRange(std::string_view token, std::string_view type) {
  return configurationFailure(std::string(token) + " is out of range for " + std::string(type));
}

// token is the whole literal, for messages; digits is the part after the prefix. A bare "0x" gives
// end 0 and is refused.
Result<Scalar> parseBasedInteger(std::string_view token, std::string_view digits, int base) {
  size_t end = scanDigits(digits, 0, base);
  if (end == std::string_view::npos)
    return invalid("integer", token, "'_' must stand between digits");
  if (end == 0 || end != digits.size()) return invalid("integer", token);
  uint64_t value = 0;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (char c : digits) {
    if (c == '_') continue;
    uint64_t d = static_cast<uint64_t>(digitValue(c, base));
    // Tests value * base + d > kMax without overflowing. For 0x8000000000000000 the last step has
    // value 2^59 and (kMax - 0) / 16 is 2^59 - 1, so it is refused.
    if (value > (kMax - d) / static_cast<uint64_t>(base)) return outOfRange(token, "int64");
    value = value * static_cast<uint64_t>(base) + d;
  }
  Scalar out;
  out.integer = static_cast<int64_t>(value);
  return out;
}

// The power of ten of the leading digit of a plain decimal text (digits, '.', exponent), plus
// one; saturated. Only its sign is used: positive for huge values, negative for tiny ones.
long long decimalMagnitude(std::string_view text) {
  size_t e = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    size_t k = e + 1;
    bool minus = k < text.size() && text[k] == '-';
    if (k < text.size() && (text[k] == '-' || text[k] == '+')) ++k;
    for (; k < text.size(); ++k) {
      // Stops growing once past a billion, so an exponent of any length cannot overflow; the sign
      // of the result is all that matters.
      if (exponent < 1000000000) exponent = exponent * 10 + (text[k] - '0');
    }
    if (minus) exponent = -exponent;
  }
  // Zeros before the first nonzero digit lower the result. "0.001e400" has one integer digit and
  // three zeros ahead of the 1, giving 1 - 3 + 400 = 398: too large. "1e-400" gives 1 - 400 =
  // -399: too small.
  long long intDigits = static_cast<long long>(std::min(mantissa.find('.'), mantissa.size()));
  long long digitIndex = 0;
  for (char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') return intDigits - digitIndex + exponent;
    ++digitIndex;
  }
  return 0;
}

Result<Scalar> parseNumber(std::string_view token) {
  size_t i = 0;
  bool negative = false;
  if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
    negative = token[0] == '-';
    i = 1;
  }
  std::string_view body = token.substr(i);
  if (body == "inf" || body == "nan") {
    Scalar out;
    out.type = ValueType::Float;
    out.floating = body == "inf" ? std::numeric_limits<double>::infinity()
                                 : std::numeric_limits<double>::quiet_NaN();
    if (negative) out.floating = -out.floating;
    return out;
  }
  // Must come before the decimal scan, which would stop after the 0 and report the prefix letter
  // as a plain invalid number.
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    if (i != 0)
      return invalid("integer", token, "a sign is not allowed with a 0x, 0o or 0b prefix");
    int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
    return parseBasedInteger(token, body.substr(2), base);
  }

  size_t intEnd = scanDigits(token, i, 10);
  if (intEnd == std::string_view::npos)
    return invalid("number", token, "'_' must stand between digits");
  if (intEnd == i) return invalid("number", token);
  // "0" and "0.5" pass because the integer part is a single digit; "007" and "0_1" do not.
  // Exponents are not held to this, so "1e06" is accepted.
  if (token[i] == '0' && intEnd - i > 1)
    return invalid("number", token, "leading zeros are not allowed");
  size_t at = intEnd;
  bool isFloat = false;
  if (at < token.size() && token[at] == '.') {
    size_t fracEnd = scanDigits(token, at + 1, 10);
    if (fracEnd == std::string_view::npos)
      return invalid("float", token, "'_' must stand between digits");
    if (fracEnd == at + 1) return invalid("float", token, "a digit must follow the decimal point");
    at = fracEnd;
    isFloat = true;
  }
  if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
    size_t expAt = at + 1;
    if (expAt < token.size() && (token[expAt] == '+' || token[expAt] == '-')) ++expAt;
    size_t expEnd = scanDigits(token, expAt, 10);
    if (expEnd == std::string_view::npos)
      return invalid("float", token, "'_' must stand between digits");
    if (expEnd == expAt) return invalid("float", token, "the exponent needs digits");
    at = expEnd;
    isFloat = true;
  }
  if (at != token.size()) return invalid("number", token);

  Scalar out;
  if (!isFloat) {
    // The negative range reaches one further, so the magnitude is built unsigned against its own
    // limit: 9223372036854775808 is accepted only after a minus sign.
    uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    uint64_t value = 0;
    for (size_t k = i; k < token.size(); ++k) {
      if (token[k] == '_') continue;
      uint64_t d = static_cast<uint64_t>(token[k] - '0');
      if (value > (limit - d) / 10) return outOfRange(token, "int64");
      value = value * 10 + d;
    }
    // Negating in unsigned arithmetic keeps the lowest int64 well defined, as its magnitude does
    // not fit in int64_t.
    out.integer = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
    return out;
  }

  // Without underscores and without a leading '+', which from_chars does not take.
  std::string clean;
  clean.reserve(token.size());
  for (size_t k = i; k < token.size(); ++k) {
    if (token[k] != '_') clean += token[k];
  }
  double value = 0;
  auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
  // from_chars reports overflow and underflow with the same code, so decimalMagnitude has to tell
  // them apart.
  if (ec == std::errc::result_out_of_range) {
    // Too large is an error; too small rounds to zero, the nearest double.
    if (decimalMagnitude(clean) > 0) return outOfRange(token, "float64");
    value = 0;
  } else if (ec != std::errc() || end != clean.data() + clean.size()) {
    return invalid("float", token);
  }
  out.type = ValueType::Float;
  // The sign was left out of clean and is applied here, so "-0.0" keeps its negative zero.
  out.floating = negative ? -value : value;
  return out;
}

bool twoDigits(std::string_view s, size_t at, uint8_t& out) {
  if (at + 2 > s.size() || !isDigit(s[at]) || !isDigit(s[at + 1])) return false;
  out = static_cast<uint8_t>((s[at] - '0') * 10 + (s[at + 1] - '0'));
  return true;
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year and 1900 is not. month must be 1 to 12, since it indexes the table.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// HH:MM:SS[.fraction] at s[at]; returns its end, or fails with the reason alone ("time out of
// range"), which the caller completes with the whole token.
Result<size_t> parseTime(std::string_view s, size_t at, DateTime& dt) {
  // The length tests stand before each direct index, and twoDigits checks its own bounds. Fields
  // may be partly filled on failure, so callers drop dt then.
  if (!twoDigits(s, at, dt.hour) || at + 2 >= s.size() || s[at + 2] != ':' ||
      !twoDigits(s, at + 3, dt.minute)) {
    return configurationFailure("expected HH:MM:SS");
  }
  if (at + 5 >= s.size() || s[at + 5] != ':')
    return configurationFailure("seconds are required (HH:MM:SS)");
  if (!twoDigits(s, at + 6, dt.second)) return configurationFailure("expected HH:MM:SS");
  if (dt.hour > 23 || dt.minute > 59 || dt.second > 59)
    return configurationFailure("time out of range");
  size_t i = at + 8;
  if (i < s.size() && s[i] == '.') {
    size_t digits = 0;
    ++i;
    while (i < s.size() && isDigit(s[i])) {
      // Digits after the ninth are consumed but dropped, which truncates instead of rounding. ".5"
      // stores 5 with fractionDigits 1, then is scaled eight times to 500000000. The accumulation
      // needs nanosecond to start at zero.
      if (digits < 9) {
        dt.nanosecond = dt.nanosecond * 10 + static_cast<uint32_t>(s[i] - '0');
        ++digits;
      }
      ++i;
    }
    if (digits == 0) return configurationFailure("a digit must follow the decimal point");
    dt.fractionDigits = static_cast<uint8_t>(digits);
    for (size_t k = digits; k < 9; ++k)
      dt.nanosecond *= 10;
  }
  return i;
}

Result<Scalar> parseDateTime(std::string_view token) {
  Scalar out;
  DateTime& dt = out.dateTime;
  uint8_t century = 0, yearInCentury = 0;
  // Reading token[4] relies on parseScalar having seen at least five characters; the size test
  // must stay ahead of token[7].
  if (!twoDigits(token, 0, century) || !twoDigits(token, 2, yearInCentury) || token[4] != '-' ||
      !twoDigits(token, 5, dt.month) || token.size() < 10 || token[7] != '-' ||
      !twoDigits(token, 8, dt.day)) {
    return invalid("date", token, "expected YYYY-MM-DD");
  }
  dt.year = static_cast<int16_t>(century * 100 + yearInCentury);
  // The month range is tested first so that daysInMonth never gets a month outside its table.
  if (dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > daysInMonth(dt.year, dt.month)) {
    return invalid("date", token, "no such day");
  }
  if (token.size() == 10) {
    out.type = ValueType::LocalDate;
    return out;
  }
  char delimiter = token[10];
  if (delimiter != 'T' && delimiter != 't' && delimiter != ' ') return invalid("date-time", token);
  auto time = parseTime(token, 11, dt);
  if (!time) return invalid("date-time", token, time.error().text);
  const size_t at = *time;
  if (at == token.size()) {
    out.type = ValueType::LocalDateTime;
    return out;
  }
  out.type = ValueType::OffsetDateTime;
  if ((token[at] == 'Z' || token[at] == 'z') && at + 1 == token.size()) {
    dt.offset = DateTime::Offset::Z;
    return out;
  }
  // The exact length test makes token[at + 3] readable and rules out trailing text. The fields
  // keep the written local time; the offset is stored beside them, not applied.
  if ((token[at] == '+' || token[at] == '-') && at + 6 == token.size() &&
      twoDigits(token, at + 1, dt.offsetHour) && token[at + 3] == ':' &&
      twoDigits(token, at + 4, dt.offsetMinute)) {
    if (dt.offsetHour > 23 || dt.offsetMinute > 59) {
      return invalid("date-time", token, "offset out of range");
    }
    dt.offset = token[at] == '+' ? DateTime::Offset::Plus : DateTime::Offset::Minus;
    return out;
  }
  return invalid("date-time", token, "expected Z or an offset ±HH:MM after the time");
}

}  // namespace

// Neither date-time shape can be a valid number, since a number has no ':' and takes '-' only at
// the start or after an exponent letter. Testing them first therefore takes nothing from
// parseNumber.
Result<Scalar> parseScalar(std::string_view token) {
  if (token.size() >= 5 && isDigit(token[0]) && isDigit(token[1]) && isDigit(token[2]) &&
      isDigit(token[3]) && token[4] == '-') {
    return parseDateTime(token);
  }
  if (token.size() >= 3 && isDigit(token[0]) && isDigit(token[1]) && token[2] == ':') {
    Scalar out;
    out.type = ValueType::LocalTime;
    auto time = parseTime(token, 0, out.dateTime);
    if (!time) return invalid("time", token, time.error().text);
    if (*time != token.size()) return invalid("time", token, "a local time takes no offset");
    return out;
  }
  return parseNumber(token);
}

}  // namespace op::toml
