/*
 * Turns configuration text into the record in two steps: parseDocument builds the document, then a
 * Mapper walks it from the root table down. At each table the mapper takes the entries in turn,
 * asks match which field a key fills, and skips the value when there is none. Section methods
 * follow the nesting of the record, down to small converters that check the TOML type. They share
 * the key path, pushed before a value is mapped and popped after it, from which failure texts are
 * made. The first failure ends the walk, and the partly filled record is dropped.
 */
#include "config/decode_config.h"

#include <span>
#include <string>
#include <vector>

#include "config/toml/case_fold.h"
#include "config/toml/document.h"
#include "config/toml/parser.h"
#include "config/toml/quote.h"

namespace op {
namespace {

// The mapping reads the TOML document model; the names are the decoder's own.
using namespace toml;

// Names a value's type for the failure texts; whatever the cases do not list falls to "datetime".
std::string_view typeName(ValueType type) {
  switch (type) {
    case ValueType::String:
      return "string";
    case ValueType::Integer:
      return "int64";
    case ValueType::Float:
      return "float64";
    case ValueType::Boolean:
      return "bool";
    case ValueType::Array:
      return "array";
    case ValueType::Table:
      return "table";
    default:
      return "datetime";
  }
}

// The destination keys of each table, in field order.
constexpr std::string_view kRootKeys[] = {"kafka", "order"};
// A key's position here is its case number in mapKafka, where the last one, "sasl", is the default
// branch. A new key needs its own case there, or it would be mapped as the SASL table.
constexpr std::string_view kKafkaKeys[] = {
    "brokers",           "topic", "send_interval", "retry_max", "retry_backoff_ms", "version",
    "security_protocol", "tls",   "sasl"};
// The first four positions index the array of string fields in mapTls; "verify", at 4, is handled
// apart because it is a boolean.
constexpr std::string_view kTlsKeys[] = {"ca_file", "cert_file", "key_file", "server_name",
                                         "verify"};
// Positions index the array of fields in mapSasl, so both orders must change together.
constexpr std::string_view kSaslKeys[] = {"mechanism", "username", "password_file"};
constexpr std::string_view kOrderKeys[] = {"categories", "scores", "valids"};
constexpr std::string_view kCategoryKeys[] = {"name", "items"};

// The index of the destination key that a TOML key fills: an exact match, else the first key
// in field order that is equal under simple case folding; -1 when none.
int matchKey(std::string_view key, std::span<const std::string_view> names) {
  int index = 0;
  for (std::string_view name : names) {
    if (name == key) return index;
    ++index;
  }
  // The second pass starts only when the whole list has no exact match, so exact spelling wins
  // wherever it stands. For "Topic" in the kafka table the first pass finds nothing and this one
  // returns 1.
  index = 0;
  for (std::string_view name : names) {
    if (equalFold(name, key)) return index;
    ++index;
  }
  return -1;
}

// Walks the document's tables onto the record, keeping the path of keys (as the file spells
// them) for the error text.
class Mapper {
 public:
  // Both arguments are kept as references and must outlive the mapper.
  Mapper(const Document& doc, const KeyVisitor& visitor) : doc_(doc), visitor_(visitor) {}

  // Keys that differ only in case, such as "kafka" and "Kafka", are separate entries that fill the
  // same section, so a field given in both keeps the value mapped last.
  Result<void> mapRoot(config& out) {
    for (const Document::Entry& entry : doc_.entries(doc_.root())) {
      int field = match(entry, kRootKeys);
      if (field < 0) continue;  // passed over with its whole value
      path_.push_back(entry.key);
      auto mapped = field == 0 ? mapKafka(entry, out.Kafka) : mapOrder(entry, out.Order);
      path_.pop_back();
      if (!mapped) return mapped;
    }
    return {};
  }

 private:
  using Entry = Document::Entry;

  // The field that the entry's key fills (-1 for none), told to the visitor if there is one.
  int match(const Entry& entry, std::span<const std::string_view> names) {
    int field = matchKey(entry.key, names);
    if (visitor_) {
      // The key joins the path for the call only, so that the visitor sees it last, even when it
      // matches nothing. The caller pushes it again if it goes on to map the value.
      path_.push_back(entry.key);
      visitor_(KeyVisit{.path = path_,
                        .line = entry.line,
                        .destination = field < 0 ? std::string_view{} : names[field],
                        .destinations = names});
      path_.pop_back();
    }
    return field;
  }

  // "toml: line %d (last key %q): " + message; without the line part when the line is not
  // known, and "toml: " alone when there is no key.
  std::unexpected<Error> typeError(uint32_t line, std::string message) const {
    std::string text = "toml: ";
    if (!path_.empty()) {
      if (line > 0) text += "line " + std::to_string(line) + " ";
      text += "(last key " + quoteEscapingUnprintable(keyPath(path_)) + "): ";
    }
    text += message;
    return configurationFailure(std::move(text));
  }

  // For a string given to "retry_max" the message ends "TOML value has type string; destination
  // has type integer". The destination is the caller's wording, so an integer value is called
  // "int64" but an integer field "integer".
  std::unexpected<Error> incompatible(uint32_t line, ValueType type,
                                      std::string_view destination) const {
    return typeError(line, "incompatible types: TOML value has type " +
                               std::string(typeName(type)) + "; destination has type " +
                               std::string(destination));
  }

  // The destination is the record type's name, as in "type mismatch for TlsSection: expected table
  // but found string".
  Result<void> expectTable(const Entry& entry, ValueId value, std::string_view destination) const {
    ValueType type = doc_.type(value);
    if (type == ValueType::Table) return {};
    return typeError(entry.line, "type mismatch for " + std::string(destination) +
                                     ": expected table but found " + std::string(typeName(type)));
  }

  // The value is passed apart from the entry because list elements have no entry of their own. The
  // entry then gives only the line, so a bad element is reported at the line of its list.
  Result<std::string> text(const Entry& entry, ValueId value) {
    if (doc_.type(value) != ValueType::String)
      return incompatible(entry.line, doc_.type(value), "string");
    return std::string(doc_.string(value));
  }

  // There is no conversion between number types: 3.0 is a float and is refused, even though it is
  // whole.
  Result<int64_t> integer(const Entry& entry, ValueId value) {
    if (doc_.type(value) != ValueType::Integer) {
      return incompatible(entry.line, doc_.type(value), "integer");
    }
    return doc_.integer(value);
  }

  Result<bool> boolean(const Entry& entry, ValueId value) {
    if (doc_.type(value) != ValueType::Boolean)
      return incompatible(entry.line, doc_.type(value), "bool");
    return doc_.boolean(value);
  }

  // A list: every element converted by `convert` (text, integer or category), in order.
  template <typename T>
  Result<std::vector<T>> list(const Entry& entry,
                              Result<T> (Mapper::*convert)(const Entry&, ValueId)) {
    if (doc_.type(entry.value) != ValueType::Array) {
      return incompatible(entry.line, doc_.type(entry.value), "slice");
    }
    std::vector<T> out;
    out.reserve(doc_.arraySize(entry.value));
    for (size_t i = 0; i < doc_.arraySize(entry.value); ++i) {
      // The first bad element ends the conversion and drops those already converted. An empty
      // array succeeds with an empty list, which then replaces the field.
      auto element = (this->*convert)(entry, doc_.arrayElement(entry.value, i));
      if (!element) return std::unexpected(std::move(element.error()));
      out.push_back(std::move(*element));
    }
    return out;
  }

  // Stores a converted value in its field; a failure leaves the field as it was.
  template <typename T>
  static Result<void> assign(T& field, Result<T> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    field = std::move(*value);
    return {};
  }

  // Fields mapped before a failure stay set in the section; decodeConfig keeps that from its
  // caller by returning no record at all.
  Result<void> mapKafka(const Entry& section, KafkaSection& out) {
    if (auto table = expectTable(section, section.value, "KafkaSection"); !table) return table;
    for (const Entry& entry : doc_.entries(section.value)) {
      int field = match(entry, kKafkaKeys);
      if (field < 0) continue;
      path_.push_back(entry.key);
      Result<void> mapped;
      switch (field) {
        case 0:
          mapped = assign(out.Brokers, list(entry, &Mapper::text));
          break;
        case 1:
          mapped = assign(out.Topic, text(entry, entry.value));
          break;
        case 2:
          mapped = assign(out.SendInterval, text(entry, entry.value));
          break;
        case 3:
          mapped = assign(out.RetryMax, integer(entry, entry.value));
          break;
        case 4:
          mapped = assign(out.RetryBackoffMs, integer(entry, entry.value));
          break;
        case 5:
          mapped = assign(out.Version, text(entry, entry.value));
          break;
        case 6:
          mapped = assign(out.SecurityProtocol, text(entry, entry.value));
          break;
        case 7:
          // The path still holds this key, so a failure below it is reported under kafka, tls and
          // the inner key.
          mapped = mapTls(entry, out.Tls);
          break;
        default:
          mapped = mapSasl(entry, out.Sasl);
          break;
      }
      // Failure texts are complete by now, so popping the path before the check cannot change
      // them, and it leaves the path balanced on both ways out.
      path_.pop_back();
      if (!mapped) return mapped;
    }
    return {};
  }

  Result<void> mapTls(const Entry& section, TlsSection& out) {
    if (auto table = expectTable(section, section.value, "TlsSection"); !table) return table;
    for (const Entry& entry : doc_.entries(section.value)) {
      int field = match(entry, kTlsKeys);
      if (field < 0) continue;
      path_.push_back(entry.key);
      Result<void> mapped;
      if (field == 4) {
        // The field is an optional, while the converter yields a plain bool, so assign cannot
        // serve both. Storing only on success keeps an absent key distinct from an explicit false.
        auto value = boolean(entry, entry.value);
        if (value) out.Verify = *value;
        mapped = value ? Result<void>{} : std::unexpected(std::move(value.error()));
      } else {
        // Must stay in the order of kTlsKeys: "key_file" has index 2 and so reaches KeyFile.
        std::string* fields[] = {&out.CaFile, &out.CertFile, &out.KeyFile, &out.ServerName};
        mapped = assign(*fields[field], text(entry, entry.value));
      }
      path_.pop_back();
      if (!mapped) return mapped;
    }
    return {};
  }

  Result<void> mapSasl(const Entry& section, SaslSection& out) {
    if (auto table = expectTable(section, section.value, "SaslSection"); !table) return table;
    for (const Entry& entry : doc_.entries(section.value)) {
      int field = match(entry, kSaslKeys);
      if (field < 0) continue;
      path_.push_back(entry.key);
      std::string* fields[] = {&out.Mechanism, &out.Username, &out.PasswordFile};
      auto mapped = assign(*fields[field], text(entry, entry.value));
      path_.pop_back();
      if (!mapped) return mapped;
    }
    return {};
  }

  // Converts one element of the categories array. A wrong element type is reported at the line of
  // the array, but a wrong field inside the element at that field's own line. The path holds no
  // element number.
  Result<CategoryEntry> category(const Entry& list, ValueId value) {
    if (auto table = expectTable(list, value, "CategoryEntry"); !table) {
      return std::unexpected(std::move(table.error()));
    }
    // Each element starts from an empty entry, so a missing "name" or "items" stays empty and
    // takes nothing from the element before.
    CategoryEntry out;
    for (const Entry& entry : doc_.entries(value)) {
      int field = match(entry, kCategoryKeys);
      if (field < 0) continue;
      path_.push_back(entry.key);
      auto mapped = field == 0 ? assign(out.Name, text(entry, entry.value))
                               : assign(out.Items, this->list(entry, &Mapper::text));
      path_.pop_back();
      if (!mapped) return std::unexpected(std::move(mapped.error()));
    }
    return out;
  }

  // The three fields are all lists, each replaced as a whole once its last element has converted.
  Result<void> mapOrder(const Entry& section, OrderSection& out) {
    if (auto table = expectTable(section, section.value, "OrderSection"); !table) return table;
    for (const Entry& entry : doc_.entries(section.value)) {
      int field = match(entry, kOrderKeys);
      if (field < 0) continue;
      path_.push_back(entry.key);
      Result<void> mapped;
      if (field == 0) {
        mapped = assign(out.Categories, list(entry, &Mapper::category));
      } else if (field == 1) {
        mapped = assign(out.Scores, list(entry, &Mapper::integer));
      } else {
        mapped = assign(out.Valids, list(entry, &Mapper::text));
      }
      path_.pop_back();
      if (!mapped) return mapped;
    }
    return {};
  }

  const Document& doc_;
  const KeyVisitor& visitor_;
  // Holds views, so the document's key text must stay in place during the walk.
  std::vector<std::string_view> path_;
};

}  // namespace

// An empty visitor tests false in match, so no visits are made.
Result<config> decodeConfig(std::string_view bytes) {
  return decodeConfig(bytes, KeyVisitor{});
}

// The visitor is first called after the whole text has parsed, so a syntax error produces no
// visits.
Result<config> decodeConfig(std::string_view bytes, const KeyVisitor& visitor) {
  auto doc = parseDocument(bytes);
  if (!doc) return std::unexpected(doc.error());
  config record;
  if (auto mapped = Mapper(*doc, visitor).mapRoot(record); !mapped) {
    return std::unexpected(std::move(mapped.error()));
  }
  return record;
}

}  // namespace op
