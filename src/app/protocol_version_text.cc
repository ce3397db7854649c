/*
 * Splits version text into three digit groups, converts them and places them in the last or first
 * three fields, depending on a leading 0.
 */
#include "app/protocol_version_text.h"

#include <array>
#include <cstdint>
#include <string>

namespace op {
namespace {

std::unexpected<Error> invalidVersion(std::string_view text) {
  return configurationFailure("invalid version `" + std::string(text) + "`");
}

}  // namespace

Result<kafka::protocolVersion> parseProtocolVersion(std::string_view text) {
  // Also makes the access to text[1] below valid.
  if (text.size() < 5) return invalidVersion(text);

  // After a leading "0." the rest holds the last three numbers.
  bool leadingZero = text.front() == '0';
  std::string_view groups = text;
  if (leadingZero) {
    if (text[1] != '.') return invalidVersion(text);
    groups.remove_prefix(2);
  }

  // Exactly three non-empty groups of ASCII digits separated by dots.
  std::array<std::string_view, 3> parts;
  size_t count = 0;
  size_t start = 0;
  for (size_t i = 0; i <= groups.size(); ++i) {
    // The end of the text acts as a closing dot, so the last group takes the same path. An empty
    // group has i == start, and a fourth group finds count already at 3.
    if (i == groups.size() || groups[i] == '.') {
      if (i == start || count == parts.size()) return invalidVersion(text);
      parts[count++] = groups.substr(start, i - start);
      start = i + 1;
    } else if (groups[i] < '0' || groups[i] > '9') {
      return invalidVersion(text);
    }
  }
  // Too few groups end here: "0.1.2" leaves only "1.2" after the prefix.
  if (count != parts.size()) return invalidVersion(text);

  std::array<uint64_t, 3> numbers{};
  for (size_t i = 0; i < parts.size(); ++i) {
    uint64_t value = 0;
    for (char c : parts[i]) {
      uint64_t digit = static_cast<uint64_t>(c - '0');
      // Checked before multiplying, so value never wraps.
      if (value > (UINT64_MAX - digit) / 10) {
        return configurationFailure("version number out of range: " + std::string(parts[i]));
      }
      value = value * 10 + digit;
    }
    numbers[i] = value;
  }
  if (leadingZero) return kafka::protocolVersion{0, numbers[0], numbers[1], numbers[2]};
  return kafka::protocolVersion{numbers[0], numbers[1], numbers[2], 0};
}

}  // namespace op
