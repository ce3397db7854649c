/*
 * Turns spaced hex text into bytes and bytes into plain lower-case hex, so tests can compare wire
 * data as strings.
 */
#include "hex.h"

#include <cstdio>
#include <cstdlib>

namespace op::kafka::wire::testing {
namespace {

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<uint8_t> fromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  // Holds the first digit of a pair, with -1 meaning that none is waiting. Blanks leave it alone,
  // so a pair may even be split: "f e" gives 15, then 15 << 4 | 14 = 0xfe.
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\n' || c == '\t') continue;
    int d = digit(c);
    if (d < 0) {
      std::fprintf(stderr, "bad hex fixture character '%c'\n", c);
      std::abort();
    }
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) {
    std::fprintf(stderr, "hex fixture has an odd number of digits\n");
    std::abort();
  }
  return out;
}

std::string toHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace op::kafka::wire::testing
