// libFuzzer target over the configuration decoder. For any bytes:
//   - parseDocument and decodeConfig return, never crash, hang or leak;
//   - every failure text starts with "toml: ";
//   - a document that does not parse fails decodeConfig with the same text (the whole document
//     is parsed before anything is matched);
//   - every value of a parsed document can be read back through the Document accessors, and the
//     document prints as tagged JSON (the toml2json path), an object.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/decode_config.h"
#include "config/toml/document.h"
#include "config/toml/parser.h"
#include "toml2json/tagged_json.h"

namespace {

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// Reads every value below id; returns a sum so that nothing is optimised away.
size_t walk(const op::toml::Document& doc, op::toml::ValueId id) {
  using op::toml::ValueType;
  switch (doc.type(id)) {
    case ValueType::String:
      return doc.string(id).size();
    case ValueType::Integer:
      return static_cast<size_t>(doc.integer(id));
    case ValueType::Float:
      return doc.floating(id) > 0;
    case ValueType::Boolean:
      return doc.boolean(id);
    case ValueType::OffsetDateTime:
    case ValueType::LocalDateTime:
    case ValueType::LocalDate:
    case ValueType::LocalTime:
      return doc.dateTime(id).nanosecond + doc.dateTime(id).fractionDigits;
    case ValueType::Array: {
      size_t sum = 0;
      for (size_t i = 0; i < doc.arraySize(id); ++i)
        sum += walk(doc, doc.arrayElement(id, i));
      return sum;
    }
    case ValueType::Table: {
      size_t sum = 0;
      for (const auto& entry : doc.entries(id)) {
        auto found = doc.find(id, entry.key);
        if (!found || found->value != entry.value)
          fault("find misses a listed key", std::string(entry.key));
        sum += entry.key.size() + entry.line + walk(doc, entry.value);
      }
      return sum;
    }
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = op::toml::parseDocument(bytes);
  auto decoded = op::decodeConfig(bytes);
  if (!parsed && !parsed.error().text.starts_with("toml: ")) {
    fault("parse error without the \"toml: \" prefix", parsed.error().text);
  }
  if (!decoded && !decoded.error().text.starts_with("toml: ")) {
    fault("decode error without the \"toml: \" prefix", decoded.error().text);
  }
  if (!parsed && (decoded || decoded.error() != parsed.error())) {
    fault("decodeConfig does not report the parse error", parsed.error().text);
  }
  if (parsed) {
    volatile size_t sink = walk(*parsed, parsed->root());
    (void)sink;
    std::string json = op::toml::taggedJson(*parsed);
    if (json.size() < 2 || json.front() != '{' || json.back() != '}')
      fault("tagged JSON is not an object", json.substr(0, 200));
  }
  return 0;
}
