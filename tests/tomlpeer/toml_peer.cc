// toml_peer: reads one TOML document on standard input as raw bytes, parses it with toml++ and
// prints it as tagged JSON (the form toml2json prints) on standard output. Exits 0 on success,
// 1 with toml++'s message on standard error when the document does not parse. Test-only: the
// independent peer of the differential test.

#include <toml++/toml.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

namespace {

// Appends by the count fread returns, so a NUL byte in the document is kept and a short read loses
// nothing. A count of 0 ends the loop, and empty input gives an empty string.
std::string readAll(std::FILE* in) {
  std::string bytes;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
    bytes.append(buffer, n);
  return bytes;
}

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // The element type must stay unsigned: where char is signed, a UTF-8 byte of 0x80 or more would
  // be negative, pass the c < 0x20 test and index kHex out of range.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// The type is written unescaped, so it must be a plain literal, as it is in appendNode. The value
// is a JSON string even for numbers, which keeps a 64-bit integer exact in readers that store
// numbers as doubles.
void appendTagged(std::string& out, std::string_view type, std::string_view value) {
  out += "{\"type\":\"";
  out += type;
  out += "\",\"value\":";
  appendJsonString(out, value);
  out += '}';
}

// Pads but never cuts: 7 at width 2 gives 07. A minus sign would count as a digit and end up
// behind the zeros, so offsetText passes the magnitude.
void appendPadded(std::string& out, int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

std::string dateText(const toml::date& d) {
  std::string s;
  appendPadded(s, d.year, 4);
  s += '-';
  appendPadded(s, d.month, 2);
  s += '-';
  appendPadded(s, d.day, 2);
  return s;
}

// HH:MM:SS, then the fraction with all nine digits toml++ keeps, trailing zeros dropped.
std::string timeText(const toml::time& t) {
  std::string s;
  appendPadded(s, t.hour, 2);
  s += ':';
  appendPadded(s, t.minute, 2);
  s += ':';
  appendPadded(s, t.second, 2);
  if (t.nanosecond != 0) {
    std::string frac;
    // The leading zeros must be there before the trailing ones go: 5000000 ns becomes 005000000,
    // then 005. The test for nonzero above guarantees a digit that stops the loop.
    appendPadded(frac, t.nanosecond, 9);
    while (frac.back() == '0')
      frac.pop_back();
    s += '.';
    s += frac;
  }
  return s;
}

std::string offsetText(const toml::time_offset& o) {
  if (o.minutes == 0) return "Z";
  // Division and remainder work on the magnitude, with the sign written separately: -330 gives
  // -05:30.
  int minutes = o.minutes < 0 ? -o.minutes : o.minutes;
  std::string s(1, o.minutes < 0 ? '-' : '+');
  appendPadded(s, minutes / 60, 2);
  s += ':';
  appendPadded(s, minutes % 60, 2);
  return s;
}

std::string floatText(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buffer[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double, so
  // 1.0 prints as 1.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, end);
}

// Declared early because tables and nodes recurse into each other.
void appendNode(std::string& out, const toml::node& node);

void appendTable(std::string& out, const toml::table& table) {
  out += '{';
  bool first = true;
  // toml::table iterates in sorted key order, so the output does not follow the document's order.
  for (auto&& [key, value] : table) {
    if (!first) out += ',';
    first = false;
    appendJsonString(out, key.str());
    out += ':';
    appendNode(out, value);
  }
  out += '}';
}

void appendNode(std::string& out, const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      appendTable(out, *node.as_table());
      break;
    case toml::node_type::array: {
      out += '[';
      bool first = true;
      for (const toml::node& element : *node.as_array()) {
        if (!first) out += ',';
        first = false;
        appendNode(out, element);
      }
      out += ']';
      break;
    }
    case toml::node_type::string:
      appendTagged(out, "string", node.as_string()->get());
      break;
    case toml::node_type::integer:
      appendTagged(out, "integer", std::to_string(node.as_integer()->get()));
      break;
    case toml::node_type::floating_point:
      appendTagged(out, "float", floatText(node.as_floating_point()->get()));
      break;
    case toml::node_type::boolean:
      appendTagged(out, "bool", node.as_boolean()->get() ? "true" : "false");
      break;
    case toml::node_type::date:
      appendTagged(out, "date-local", dateText(node.as_date()->get()));
      break;
    case toml::node_type::time:
      appendTagged(out, "time-local", timeText(node.as_time()->get()));
      break;
    case toml::node_type::date_time: {
      const toml::date_time& dt = node.as_date_time()->get();
      std::string text = dateText(dt.date) + 'T' + timeText(dt.time);
      // The offset alone separates the two tags; a zero offset is still present and gives datetime
      // with Z.
      if (dt.offset) {
        appendTagged(out, "datetime", text + offsetText(*dt.offset));
      } else {
        appendTagged(out, "datetime-local", text);
      }
      break;
    }
    case toml::node_type::none:
      out += "null";
      break;
  }
}

}  // namespace

int main() {
  std::string bytes = readAll(stdin);
  try {
    toml::table root = toml::parse(std::string_view(bytes), std::string_view("stdin"));
    std::string out;
    // The whole text is built before anything is written, so a document that fails to parse leaves
    // standard output empty.
    appendTable(out, root);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  } catch (const toml::parse_error& e) {
    std::cerr << e.description() << " (line " << e.source().begin.line << ")\n";
    return 1;
  }
}
