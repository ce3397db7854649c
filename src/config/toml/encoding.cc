#include "config/toml/encoding.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace op::toml {
namespace {

enum ByteClass : uint8_t { kPlain, kLineFeed, kReturn, kControl, kLead2, kLead3, kLead4, kBad };

constexpr std::array<uint8_t, 256> makeClasses() {
  std::array<uint8_t, 256> classes{};
  for (int b = 0; b < 256; ++b) {
    uint8_t c = kPlain;
    if (b < 0x20 || b == 0x7f) c = kControl;
    if (b == '\t') c = kPlain;
    if (b == '\n') c = kLineFeed;
    if (b == '\r') c = kReturn;
    if (b >= 0x80) c = kBad;  // continuation bytes and 0xc0, 0xc1, 0xf5-0xff
    if (b >= 0xc2 && b <= 0xdf) c = kLead2;
    if (b >= 0xe0 && b <= 0xef) c = kLead3;
    if (b >= 0xf0 && b <= 0xf4) c = kLead4;
    classes[b] = c;
  }
  return classes;
}
constexpr std::array<uint8_t, 256> kClasses = makeClasses();

std::string hexByte(unsigned char b) {
  char out[8];
  std::snprintf(out, sizeof out, "0x%02x", b);
  return out;
}

bool continuation(unsigned char b) {
  return (b & 0xc0) == 0x80;
}

// The length of the valid UTF-8 sequence at text[at] (a lead byte), or 0.
size_t sequenceLength(std::string_view text, size_t at, uint8_t cls) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  size_t need = cls == kLead2 ? 2 : cls == kLead3 ? 3 : 4;
  if (at + need > text.size()) return 0;
  for (size_t i = 1; i < need; ++i) {
    if (!continuation(byte(i))) return 0;
  }
  unsigned char lead = byte(0), second = byte(1);
  if (lead == 0xe0 && second < 0xa0) return 0;  // overlong
  if (lead == 0xed && second > 0x9f) return 0;  // surrogates
  if (lead == 0xf0 && second < 0x90) return 0;  // overlong
  if (lead == 0xf4 && second > 0x8f) return 0;  // above U+10FFFF
  return need;
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;

// 0x80 in every byte of x that is zero, 0 in the others (exact: no carry crosses a byte).
uint64_t zeroBytes(uint64_t x) {
  return ~(((x & ~kHigh) + ~kHigh) | x) & kHigh;
}

// Skips whole runs of eight bytes from text[at] that are all ASCII without control characters
// (tab and line feed allowed), counting the line feeds, and returns where the byte-wise checks
// must go on: most of a configuration is such text.
size_t skipPlainAscii(std::string_view text, size_t at, size_t& line) {
  while (at + 8 <= text.size()) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    if (word & kHigh) break;
    uint64_t belowSpace = ~(word + kOnes * 0x60) & kHigh;  // bytes below 0x20 (no carry: < 0x80)
    uint64_t lineFeeds = zeroBytes(word ^ (kOnes * '\n'));
    uint64_t tabs = zeroBytes(word ^ (kOnes * '\t'));
    uint64_t deletes = zeroBytes(word ^ (kOnes * 0x7f));
    if ((belowSpace & ~lineFeeds & ~tabs) | deletes) break;
    // One bit per line feed at the top of its byte: shifted down and summed into the top byte.
    line += static_cast<size_t>(((lineFeeds >> 7) * kOnes) >> 56);
    at += 8;
  }
  return at;
}

}  // namespace

Result<std::string_view> checkEncoding(std::string_view bytes) {
  std::string_view text = bytes;
  if (text.starts_with("\xef\xbb\xbf")) {
    text.remove_prefix(3);
  } else if (text.starts_with("\xff\xfe") || text.starts_with("\xfe\xff")) {
    text.remove_prefix(2);
  }
  if (text.substr(0, 6).find('\0') != std::string_view::npos) {
    return configurationFailure(
        "toml: line 1: files cannot contain NULL bytes; probably using UTF-16; TOML files "
        "must be UTF-8");
  }
  size_t line = 1;
  auto failAt = [&](std::string message) {
    return configurationFailure("toml: line " + std::to_string(line) + ": " + message);
  };
  for (size_t at = 0; at < text.size();) {
    at = skipPlainAscii(text, at, line);
    if (at == text.size()) break;
    unsigned char b = static_cast<unsigned char>(text[at]);
    uint8_t cls = kClasses[b];
    switch (cls) {
      case kPlain:
        ++at;
        break;
      case kLineFeed:
        ++line;
        ++at;
        break;
      case kReturn:
        if (at + 1 >= text.size() || text[at + 1] != '\n') {
          return failAt("TOML files cannot contain control characters: '" + hexByte(b) + "'");
        }
        ++at;
        break;
      case kControl:
        return failAt("TOML files cannot contain control characters: '" + hexByte(b) + "'");
      case kBad:
        return failAt("invalid UTF-8 byte: " + hexByte(b));
      default: {
        size_t length = sequenceLength(text, at, cls);
        // The first bad byte: where decoding stops, the start of the broken sequence.
        if (length == 0) return failAt("invalid UTF-8 byte: " + hexByte(b));
        at += length;
        break;
      }
    }
  }
  return text;
}

}  // namespace op::toml
