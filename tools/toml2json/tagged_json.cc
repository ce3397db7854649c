/*
 * Writes a parsed document as tagged JSON, appending everything to one string. A walk with its own
 * stack opens and closes tables and arrays. Each other value gets its tag and plain text from
 * scalarText, and that text is then quoted and escaped like a key. The integer 1 under key a thus
 * gives {"a":{"type":"integer","value":"1"}}.
 */
#include "toml2json/tagged_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace op::toml {
namespace {

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  // The bytes are read as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be
  // negative, pass the test for control characters and be escaped. Here they are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void appendNumber(std::string& out, unsigned value, int width) {
  char buffer[16];
  // The width is a minimum: 7 with width 2 gives 07, while a longer number is not cut.
  std::snprintf(buffer, sizeof buffer, "%0*u", width, value);
  out += buffer;
}

void appendDate(std::string& out, const DateTime& dt) {
  appendNumber(out, static_cast<unsigned>(dt.year), 4);
  out += '-';
  appendNumber(out, dt.month, 2);
  out += '-';
  appendNumber(out, dt.day, 2);
}

void appendTime(std::string& out, const DateTime& dt) {
  appendNumber(out, dt.hour, 2);
  out += ':';
  appendNumber(out, dt.minute, 2);
  out += ':';
  appendNumber(out, dt.second, 2);
  if (dt.fractionDigits > 0) {
    char buffer[16];
    // The nanoseconds are padded to nine digits first, so that leading zeros survive the cut:
    // 5000000 becomes 005000000, and three fraction digits give .005. fractionDigits must not
    // exceed 9, the number of digits in the buffer.
    std::snprintf(buffer, sizeof buffer, "%09u", dt.nanosecond);
    out += '.';
    out.append(buffer, dt.fractionDigits);
  }
}

// Returns the unescaped text and points type at a string literal, which stays valid after the
// call.
std::string scalarText(const Document& doc, ValueId value, const char*& type) {
  std::string text;
  switch (doc.type(value)) {
    case ValueType::String:
      type = "string";
      text = doc.string(value);
      break;
    case ValueType::Integer:
      type = "integer";
      text = std::to_string(doc.integer(value));
      break;
    case ValueType::Float: {
      type = "float";
      double f = doc.floating(value);
      // NaN and the infinities are handled before to_chars, which can write a sign for a negative
      // NaN; here the sign is dropped.
      if (std::isnan(f)) {
        text = "nan";
      } else if (std::isinf(f)) {
        text = f < 0 ? "-inf" : "inf";
      } else {
        char buffer[64];
        // Without a precision, to_chars gives the shortest text that reads back as the same
        // double, whatever the locale: 0.1 stays 0.1 and 1.0 becomes 1.
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, f);
        text.assign(buffer, end);
      }
      break;
    }
    case ValueType::Boolean:
      type = "bool";
      text = doc.boolean(value) ? "true" : "false";
      break;
    case ValueType::OffsetDateTime:
    case ValueType::LocalDateTime: {
      const DateTime& dt = doc.dateTime(value);
      // Both date-time kinds share this branch; the offset alone decides the tag.
      type = dt.offset == DateTime::Offset::None ? "datetime-local" : "datetime";
      appendDate(text, dt);
      text += 'T';
      appendTime(text, dt);
      if (dt.offset == DateTime::Offset::Z) {
        text += 'Z';
      } else if (dt.offset != DateTime::Offset::None) {
        text += dt.offset == DateTime::Offset::Plus ? '+' : '-';
        appendNumber(text, dt.offsetHour, 2);
        text += ':';
        appendNumber(text, dt.offsetMinute, 2);
      }
      break;
    }
    case ValueType::LocalDate:
      type = "date-local";
      appendDate(text, doc.dateTime(value));
      break;
    case ValueType::LocalTime:
      type = "time-local";
      appendTime(text, doc.dateTime(value));
      break;
    default:
      type = "";
      break;
  }
  return text;
}

}  // namespace

void appendTaggedJson(std::string& out, const Document& doc, ValueId value) {
  // Iterative: tables made by dotted keys or headers may nest as deep as the document is long,
  // so a recursive walk could run out of stack.
  struct Frame {
    ValueId container;
    bool table;
    size_t index;  // the next element or entry, counted from 0
    Document::EntryIterator next;
    Document::EntryIterator end;
  };
  std::vector<Frame> stack;
  // Writes a scalar completely, but for a container only the opening bracket, and pushes a frame;
  // the loop below writes the contents and the closing bracket.
  auto open = [&](ValueId id) {
    ValueType type = doc.type(id);
    if (type == ValueType::Table) {
      out += '{';
      Document::EntryRange range = doc.entries(id);
      stack.push_back(Frame{id, true, 0, range.begin(), range.end()});
    } else if (type == ValueType::Array) {
      out += '[';
      // An array is walked by index, so its two iterators are never read; the end of the root's
      // entries merely fills the fields.
      Document::EntryRange none = doc.entries(doc.root());
      stack.push_back(Frame{id, false, 0, none.end(), none.end()});
    } else {
      const char* tag = "";
      std::string text = scalarText(doc, id, tag);
      out += "{\"type\":\"";
      out += tag;
      out += "\",\"value\":";
      appendJsonString(out, text);
      out += '}';
    }
  };
  // A scalar pushes no frame, so the loop is then skipped.
  open(value);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.table) {
      if (top.next == top.end) {
        out += '}';
        stack.pop_back();
        continue;
      }
      // In a table the index only tells whether a comma is due; the iterator keeps the position.
      if (top.index++ > 0) out += ',';
      Document::Entry entry = *top.next;
      // The frame moves on before the child is opened, because the loop comes back to it only once
      // the child is closed and must then find the next entry.
      ++top.next;
      appendJsonString(out, entry.key);
      out += ':';
      open(entry.value);  // may grow the stack: top is not used after this
    } else {
      if (top.index == doc.arraySize(top.container)) {
        out += ']';
        stack.pop_back();
        continue;
      }
      if (top.index > 0) out += ',';
      ValueId element = doc.arrayElement(top.container, top.index++);
      open(element);
    }
  }
}

std::string taggedJson(const Document& doc) {
  std::string out;
  appendTaggedJson(out, doc, doc.root());
  return out;
}

}  // namespace op::toml
