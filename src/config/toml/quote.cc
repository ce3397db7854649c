/*
 * Turns text, single characters and key parts into the quoted form shown in error messages.
 * quoteEscapingUnprintable walks its text one code point at a time through decodeUtf8, and shares
 * appendEscaped with quoteChar, so the two differ only in the quote mark they pass. keyPath quotes
 * just the parts that bareKey turns down. No state is kept between calls.
 */
#include "config/toml/quote.h"

#include <cstdio>

#include "config/toml/unicode_class.h"

namespace op::toml {
namespace {

// The backslash must be handled before the isPrintable test: it is printable and would otherwise
// go out unescaped. Only the quote mark in use is escaped, so quoteChar leaves a double quote as
// it is.
void appendEscaped(std::string& out, char32_t c, char quote) {
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
    return;
  }
  if (isPrintable(c)) {
    appendUtf8(out, c);
    return;
  }
  // The longest form is \U with eight digits and the terminator, 11 bytes, so 16 are enough. For
  // example, 0x1b gives \x1b.
  char buffer[16];
  if (c < 0x80) {
    std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
  } else if (c <= 0xffff) {
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
  } else {
    std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(c));
  }
  out += buffer;
}

bool bareKey(std::string_view part) {
  // An empty key part has to be quoted, or it would vanish between two dots in the path.
  if (part.empty()) return false;
  for (char c : part) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

char32_t decodeUtf8(std::string_view text, size_t at, size_t& length) {
  // Bytes past the end read as 0, so a sequence cut short stays inside text. length may then reach
  // beyond the end, which also ends the loop in quoteEscapingUnprintable.
  auto byte = [&](size_t i) -> char32_t {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
  };
  char32_t lead = byte(0);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  if (lead < 0xe0) {
    length = 2;
    return ((lead & 0x1f) << 6) | (byte(1) & 0x3f);
  }
  if (lead < 0xf0) {
    length = 3;
    return ((lead & 0x0f) << 12) | ((byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
  }
  length = 4;
  return ((lead & 0x07) << 18) | ((byte(1) & 0x3f) << 12) | ((byte(2) & 0x3f) << 6) |
         (byte(3) & 0x3f);
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

std::string quoteEscapingUnprintable(std::string_view text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    size_t length = 1;
    char32_t c = decodeUtf8(text, at, length);
    appendEscaped(out, c, '"');
    at += length;
  }
  out += '"';
  return out;
}

std::string quoteChar(char32_t c) {
  std::string out = "'";
  appendEscaped(out, c, '\'');
  out += '\'';
  return out;
}

std::string keyPath(const std::vector<std::string_view>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '.';
    if (bareKey(parts[i])) {
      out += parts[i];
    } else {
      out += quoteEscapingUnprintable(parts[i]);
    }
  }
  return out;
}

}  // namespace op::toml
