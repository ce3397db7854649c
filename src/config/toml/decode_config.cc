/*
 * Decodes configuration text by parsing it into a document and walking the tables with a Mapper
 * that writes through output parameters. Its methods return false on failure and leave the text in
 * one shared error member, which decodeConfig reads after the walk. Each matched key is on the
 * path while its value is mapped, so the text can name where the failure lies. False is passed
 * straight up, so the first failure is the one reported.
 */
#include "config/toml/decode_config.h"

#include <span>
#include <string>
#include <vector>

#include "config/toml/case_fold.h"
#include "config/toml/document.h"
#include "config/toml/parser.h"
#include "config/toml/quote.h"

namespace op::toml {
namespace {

// The wording for a value's type in failure texts; the date and time types share the default.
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
// Positions are the case numbers in mapKafka, with "version" as its default branch. A key not
// listed, such as "tls", is passed over with its value, and a visitor is told of it with an empty
// destination.
constexpr std::string_view kKafkaKeys[] = {
    "brokers", "topic", "send_interval", "retry_max", "retry_backoff_ms", "version"};
// Positions 0 and 1 are tested by number in mapOrder and the last takes its else branch, so the
// order matters.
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
  // Folding is tried only after every name has failed the exact comparison. "SCORES" in the order
  // table gets past the first pass and returns 1 here.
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
  // Keeps references to both arguments, so they must live as long as the mapper.
  Mapper(const Document& doc, const KeyVisitor& visitor) : doc_(doc), visitor_(visitor) {}

  // Returns false as soon as one section fails, with the reason in error(). Later root keys are
  // then neither mapped nor shown to the visitor.
  bool mapRoot(config& out) {
    for (const Document::Entry& entry : doc_.entries(doc_.root())) {
      int field = match(entry, kRootKeys);
      if (field < 0) continue;  // passed over with its whole value
      path_.push_back(entry.key);
      bool ok = field == 0 ? mapKafka(entry, out.Kafka) : mapOrder(entry, out.Order);
      path_.pop_back();
      if (!ok) return false;
    }
    return true;
  }

  // Holds a reason only after mapRoot has returned false; it is empty after success.
  const std::string& error() const { return error_; }

 private:
  // The field that the entry's key fills (-1 for none), told to the visitor if there is one.
  int match(const Document::Entry& entry, std::span<const std::string_view> names) {
    int field = matchKey(entry.key, names);
    if (visitor_) {
      // Pushed so that the visitor gets the path with this key last, and popped at once because
      // the caller decides whether to descend.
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
  bool typeError(uint32_t line, std::string message) {
    error_ = "toml: ";
    if (!path_.empty()) {
      if (line > 0) error_ += "line " + std::to_string(line) + " ";
      error_ += "(last key " + quoteText(keyPath(path_)) + "): ";
    }
    error_ += message;
    return false;
  }

  bool incompatible(uint32_t line, ValueType type, std::string_view destination) {
    return typeError(line, "incompatible types: TOML value has type " +
                               std::string(typeName(type)) + "; destination has type " +
                               std::string(destination));
  }

  // Success leaves the error untouched. The destination names the record type, as in "type
  // mismatch for OrderSection: expected table but found array".
  bool expectTable(const Document::Entry& entry, ValueId value, std::string_view destination) {
    ValueType type = doc_.type(value);
    if (type == ValueType::Table) return true;
    return typeError(entry.line, "type mismatch for " + std::string(destination) +
                                     ": expected table but found " + std::string(typeName(type)));
  }

  // The output is written only when the type fits, so a failed call leaves the field as it was.
  // For a list element, the entry is that of the list and supplies the line.
  bool toText(const Document::Entry& entry, ValueId value, std::string& out) {
    if (doc_.type(value) != ValueType::String)
      return incompatible(entry.line, doc_.type(value), "string");
    out.assign(doc_.string(value));
    return true;
  }

  // Accepts TOML integers only; a float such as 5.0 or a quoted "5" fails.
  bool toInteger(const Document::Entry& entry, ValueId value, int64_t& out) {
    if (doc_.type(value) != ValueType::Integer) {
      return incompatible(entry.line, doc_.type(value), "integer");
    }
    out = doc_.integer(value);
    return true;
  }

  // A list: every element converted by convert (toText, toInteger or mapCategory), in order;
  // the field is replaced only by a whole list.
  template <typename T>
  bool toList(const Document::Entry& entry, std::vector<T>& out,
              bool (Mapper::*convert)(const Document::Entry&, ValueId, T&)) {
    if (doc_.type(entry.value) != ValueType::Array) {
      return incompatible(entry.line, doc_.type(entry.value), "slice");
    }
    // Elements are made empty first and filled in place by the converter. Working on a local list
    // means that a failure at the third of five elements leaves the field unchanged, while an
    // empty array clears it.
    std::vector<T> list(doc_.arraySize(entry.value));
    for (size_t i = 0; i < list.size(); ++i) {
      if (!(this->*convert)(entry, doc_.arrayElement(entry.value, i), list[i])) return false;
    }
    out = std::move(list);
    return true;
  }

  // Fields set before a failing key keep their new values, which is harmless to callers because
  // decodeConfig then returns the error without the record.
  bool mapKafka(const Document::Entry& section, KafkaSection& out) {
    if (!expectTable(section, section.value, "KafkaSection")) return false;
    for (const Document::Entry& entry : doc_.entries(section.value)) {
      int field = match(entry, kKafkaKeys);
      if (field < 0) continue;
      path_.push_back(entry.key);
      bool ok = true;
      switch (field) {
        case 0:
          ok = toList(entry, out.Brokers, &Mapper::toText);
          break;
        case 1:
          ok = toText(entry, entry.value, out.Topic);
          break;
        case 2:
          ok = toText(entry, entry.value, out.SendInterval);
          break;
        case 3:
          ok = toInteger(entry, entry.value, out.RetryMax);
          break;
        case 4:
          ok = toInteger(entry, entry.value, out.RetryBackoffMs);
          break;
        default:
          ok = toText(entry, entry.value, out.Version);
          break;
      }
      path_.pop_back();
      if (!ok) return false;
    }
    return true;
  }

  // Serves as a converter for toList, which hands it a fresh element, so keys missing from the
  // table leave empty fields. The first parameter is the entry of the whole array, needed here for
  // its line.
  bool mapCategory(const Document::Entry& list, ValueId value, CategoryEntry& out) {
    if (!expectTable(list, value, "CategoryEntry")) return false;
    for (const Document::Entry& entry : doc_.entries(value)) {
      int field = match(entry, kCategoryKeys);
      if (field < 0) continue;
      path_.push_back(entry.key);
      bool ok = field == 0 ? toText(entry, entry.value, out.Name)
                           : toList(entry, out.Items, &Mapper::toText);
      // Popped before the result is checked, so the path is balanced on failure too; the error
      // text was built earlier.
      path_.pop_back();
      if (!ok) return false;
    }
    return true;
  }

  // Tables inside "categories" are mapped through toList and mapCategory, so their keys are
  // visited during the visit of this section, before the keys that follow.
  bool mapOrder(const Document::Entry& section, OrderSection& out) {
    if (!expectTable(section, section.value, "OrderSection")) return false;
    for (const Document::Entry& entry : doc_.entries(section.value)) {
      int field = match(entry, kOrderKeys);
      if (field < 0) continue;
      path_.push_back(entry.key);
      bool ok = true;
      if (field == 0) {
        ok = toList(entry, out.Categories, &Mapper::mapCategory);
      } else if (field == 1) {
        ok = toList(entry, out.Scores, &Mapper::toInteger);
      } else {
        ok = toList(entry, out.Valids, &Mapper::toText);
      }
      path_.pop_back();
      if (!ok) return false;
    }
    return true;
  }

  const Document& doc_;
  const KeyVisitor& visitor_;
  // Views of the keys as spelled in the file; they rely on the document staying unchanged during
  // the walk.
  std::vector<std::string_view> path_;
  std::string error_;
};

}  // namespace

Result<config> decodeConfig(std::string_view bytes) {
  return decodeConfig(bytes, KeyVisitor{});
}

// A parse failure returns before a mapper exists, so the visitor hears nothing of a text with a
// syntax error.
Result<config> decodeConfig(std::string_view bytes, const KeyVisitor& visitor) {
  auto doc = parseDocument(bytes);
  if (!doc) return std::unexpected(doc.error());
  config record;
  // Named rather than temporary because the error text is read from it after mapRoot returns.
  Mapper mapper(*doc, visitor);
  if (!mapper.mapRoot(record)) return fail(mapper.error());
  return record;
}

}  // namespace op::toml
