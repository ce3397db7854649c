#pragma once
// Document: one parsed TOML 1.0.0 document as a compact, read-only tree.
//
// Values live in a chunked arena of 12-byte nodes addressed by ValueId; tables keep their entries
// in document order; strings without escapes are views into the source text, so the source bytes
// passed to parseDocument must outlive the Document. A Document is written only through its
// Builder (below), which the parser drives; once built it is immutable and may be read from
// several threads at once.
//
// How a node {a, b, meta} holds each value: meta's low 4 bits are the ValueType, bits above it
// are flags. The inline functions at the end of this file are the only code that reads or
// writes a node's fields.
//   String          a: offset, b: length, into the source text, or into the decoded texts when
//                   meta has kArenaStringFlag (a text with escapes, or with CR LF folded)
//   Integer         a: low 32 bits, b: high 32 bits of the two's complement value
//   Float           a: low 32 bits, b: high 32 bits of the IEEE 754 double
//   Boolean         a: 1 or 0
//   *DateTime, LocalDate, LocalTime
//                   a: index into dateTimes_
//   Array           a: first element's ValueId, b: element count (elements are consecutive)
//                   with kTableArrayFlag (made by [[...]] headers): a: index into tableArrays_
//   Table           a: index into tables_ (its entries, and how it was made)

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace op::toml {

enum class ValueType : uint8_t {
  String,
  Integer,
  Float,
  Boolean,
  OffsetDateTime,
  LocalDateTime,
  LocalDate,
  LocalTime,
  Array,
  Table,
};

// The fields that the value's type gives; the others stay zero.
struct DateTime {
  enum class Offset : uint8_t { None, Z, Plus, Minus };

  int16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t fractionDigits = 0;  // fraction digits kept from the text (at most 9, truncated)
  uint32_t nanosecond = 0;
  Offset offset = Offset::None;
  uint8_t offsetHour = 0;
  uint8_t offsetMinute = 0;
};

using ValueId = uint32_t;
inline constexpr uint32_t kNone = UINT32_MAX;

class Document {
 public:
  // One key of a table: the key as decoded (escapes resolved), its value, and the line on which
  // the value is given.
  struct Entry {
    std::string_view key;
    ValueId value;
    uint32_t line;
  };

  class EntryIterator {
   public:
    EntryIterator(const Document* doc, uint32_t at) : doc_(doc), at_(at) {}
    Entry operator*() const { return doc_->entryAt(at_); }
    EntryIterator& operator++() {
      at_ = doc_->entries_[at_].next;
      return *this;
    }
    bool operator==(const EntryIterator& other) const { return at_ == other.at_; }

   private:
    const Document* doc_;
    uint32_t at_;
  };

  struct EntryRange {
    EntryIterator first;
    EntryIterator last;
    EntryIterator begin() const { return first; }
    EntryIterator end() const { return last; }
  };

  Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  // The top-level table.
  ValueId root() const { return 0; }

  ValueType type(ValueId value) const;
  // REQUIRES for each accessor: the value has the matching type.
  std::string_view string(ValueId value) const;
  int64_t integer(ValueId value) const;
  double floating(ValueId value) const;
  bool boolean(ValueId value) const;
  const DateTime& dateTime(ValueId value) const;
  size_t arraySize(ValueId value) const;
  ValueId arrayElement(ValueId value, size_t index) const;
  // The table's entries in document order.
  EntryRange entries(ValueId table) const;
  // The entry with this exact key, if any.
  std::optional<Entry> find(ValueId table, std::string_view key) const;

  class Builder;

 private:
  // A text: an offset and a length into the source or, with kArenaBit set in size, into decoded_.
  struct TextRef {
    uint32_t offset = 0;
    uint32_t size = 0;
  };
  static constexpr uint32_t kArenaBit = 0x80000000u;

  // One value, encoded as the table at the top of this file says.
  struct Node {
    uint32_t a;
    uint32_t b;
    uint32_t meta;

    // The 64-bit payload of an Integer or Float: a low, b high.
    uint64_t bits() const;
    static Node ofBits(uint64_t bits, ValueType type);
  };
  static constexpr uint32_t kTypeMask = 0xf;
  static constexpr uint32_t typeBits(ValueType type) { return static_cast<uint32_t>(type); }
  static constexpr uint32_t kTableArrayFlag = 1u << 4;  // an array made by [[...]] headers
  static constexpr uint32_t kArenaStringFlag = 1u << 5;

  // How a table came to be, which decides what may still extend or define it.
  enum class TableKind : uint8_t { Root, Implicit, Header, Dotted, Inline };
  struct TableRec {
    uint32_t head = kNone;
    uint32_t tail = kNone;
    TableKind kind = TableKind::Implicit;
  };
  struct EntryRec {
    TextRef key;
    uint32_t table;
    uint32_t value;
    uint32_t line;
    uint32_t next;
  };

  // Nodes in blocks that never move, so growth copies nothing.
  class NodeArena {
   public:
    static constexpr uint32_t kShift = 13;
    static constexpr uint32_t kMask = (1u << kShift) - 1;
    uint32_t size() const { return size_; }
    Node& operator[](uint32_t i) { return blocks_[i >> kShift][i & kMask]; }
    const Node& operator[](uint32_t i) const { return blocks_[i >> kShift][i & kMask]; }
    uint32_t push(const Node& node) {
      if ((size_ & kMask) == 0)
        blocks_.push_back(std::make_unique_for_overwrite<Node[]>(kMask + 1));
      blocks_.back()[size_ & kMask] = node;
      return size_++;
    }

   private:
    std::vector<std::unique_ptr<Node[]>> blocks_;
    uint32_t size_ = 0;
  };

  std::string_view text(TextRef ref) const;
  Entry entryAt(uint32_t at) const;
  uint32_t tableOf(ValueId value) const { return nodes_[value].a; }
  uint32_t findEntry(uint32_t table, std::string_view key) const;
  uint32_t addEntry(uint32_t table, TextRef key, ValueId value, uint32_t line);
  void growIndex();
  static uint64_t hashKey(uint32_t table, std::string_view key);

  std::string_view source_;
  std::string decoded_;  // texts with escapes, decoded
  NodeArena nodes_;
  std::vector<TableRec> tables_;
  std::vector<EntryRec> entries_;
  std::vector<DateTime> dateTimes_;
  std::vector<std::vector<ValueId>> tableArrays_;  // elements of each [[...]] array
  std::vector<uint32_t> index_;                    // open addressing over entries_: entry + 1
};

// Document::Builder: the parser's way to write a Document. It makes values (Value, not yet
// stored), stores them under keys of tables, and answers what the parser must know about what is
// already stored to apply TOML's definition rules; the rules themselves are the parser's. Starts
// with the root table; the builder must not outlive the document.
class Document::Builder {
 public:
  using TextRef = Document::TextRef;
  using TableKind = Document::TableKind;
  // A table, by its index (not its ValueId: one table may be reached before it has a node).
  using TableId = uint32_t;
  static constexpr TableId kRootTable = 0;

  // A value made but not yet stored.
  class Value {
   public:
    Value() = default;

   private:
    friend class Builder;
    explicit Value(Node node) : node_(node) {}
    Node node_;
  };

  // `source` is the whole text being parsed; the document keeps a view of it.
  Builder(Document& doc, std::string_view source);

  // Texts: a part of the source, or decoded bytes appended since `decodedSize()` was taken.
  TextRef sourceText(std::string_view part) const;
  size_t decodedSize() const { return doc_.decoded_.size(); }
  void appendDecoded(std::string_view bytes) { doc_.decoded_.append(bytes); }
  void appendDecoded(char c) { doc_.decoded_ += c; }
  void appendCodePoint(char32_t code);
  TextRef decodedSince(size_t offset) const;
  std::string_view text(TextRef ref) const { return doc_.text(ref); }

  Value string(TextRef text) const;
  Value integer(int64_t value) const;
  Value floating(double value) const;
  Value boolean(bool value) const;
  // REQUIRES: type is one of the four date and time types.
  Value dateTime(ValueType type, const DateTime& value);
  // Stores the elements next to each other, in order.
  Value array(const Value* elements, size_t count);
  TableId newTable(TableKind kind);
  Value table(TableId table) const;

  // The value stored under `key` in `table`, if any.
  std::optional<ValueId> find(TableId table, std::string_view key) const;
  // Stores `value` under `key`, given on `line`, as the table's last entry.
  ValueId add(TableId table, TextRef key, const Value& value, uint32_t line);

  // What is stored. REQUIRES for table(): a Table value; for the table-array functions: a value
  // for which isTableArray() holds.
  ValueType type(ValueId value) const { return doc_.type(value); }
  TableId tableOf(ValueId value) const { return doc_.tableOf(value); }
  TableKind kind(TableId table) const { return doc_.tables_[table].kind; }
  void setKind(TableId table, TableKind kind) { doc_.tables_[table].kind = kind; }
  bool isTableArray(ValueId value) const;
  // Arrays of tables: the one [[...]] header starts, then each next element.
  ValueId addTableArray(TableId table, TextRef key, TableId first, uint32_t line);
  void appendToTableArray(ValueId array, TableId element);
  TableId lastOfTableArray(ValueId array) const;

 private:
  Document& doc_;
};

// The node encoding described at the top of this file, read and written.

inline uint64_t Document::Node::bits() const {
  return (static_cast<uint64_t>(b) << 32) | a;
}

inline Document::Node Document::Node::ofBits(uint64_t bits, ValueType type) {
  return Node{static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), typeBits(type)};
}

inline ValueType Document::type(ValueId value) const {
  return static_cast<ValueType>(nodes_[value].meta & kTypeMask);
}

inline std::string_view Document::string(ValueId value) const {
  const Node& node = nodes_[value];
  if (node.meta & kArenaStringFlag) return std::string_view(decoded_).substr(node.a, node.b);
  return source_.substr(node.a, node.b);
}

inline int64_t Document::integer(ValueId value) const {
  return static_cast<int64_t>(nodes_[value].bits());
}

inline double Document::floating(ValueId value) const {
  return std::bit_cast<double>(nodes_[value].bits());
}

inline bool Document::boolean(ValueId value) const {
  return nodes_[value].a != 0;
}

inline const DateTime& Document::dateTime(ValueId value) const {
  return dateTimes_[nodes_[value].a];
}

inline size_t Document::arraySize(ValueId value) const {
  const Node& node = nodes_[value];
  if (node.meta & kTableArrayFlag) return tableArrays_[node.a].size();
  return node.b;
}

inline ValueId Document::arrayElement(ValueId value, size_t index) const {
  const Node& node = nodes_[value];
  if (node.meta & kTableArrayFlag) return tableArrays_[node.a][index];
  return node.a + static_cast<uint32_t>(index);
}

inline std::string_view Document::text(TextRef ref) const {
  if (ref.size & kArenaBit)
    return std::string_view(decoded_).substr(ref.offset, ref.size & ~kArenaBit);
  return source_.substr(ref.offset, ref.size);
}

inline Document::TextRef Document::Builder::sourceText(std::string_view part) const {
  return TextRef{static_cast<uint32_t>(part.data() - doc_.source_.data()),
                 static_cast<uint32_t>(part.size())};
}

inline Document::TextRef Document::Builder::decodedSince(size_t offset) const {
  return TextRef{static_cast<uint32_t>(offset),
                 static_cast<uint32_t>(doc_.decoded_.size() - offset) | kArenaBit};
}

inline Document::Builder::Value Document::Builder::string(TextRef text) const {
  uint32_t meta = typeBits(ValueType::String);
  if (text.size & kArenaBit) meta |= kArenaStringFlag;
  return Value(Node{text.offset, text.size & ~kArenaBit, meta});
}

inline Document::Builder::Value Document::Builder::integer(int64_t value) const {
  return Value(Node::ofBits(static_cast<uint64_t>(value), ValueType::Integer));
}

inline Document::Builder::Value Document::Builder::floating(double value) const {
  return Value(Node::ofBits(std::bit_cast<uint64_t>(value), ValueType::Float));
}

inline Document::Builder::Value Document::Builder::boolean(bool value) const {
  return Value(Node{value ? 1u : 0u, 0, typeBits(ValueType::Boolean)});
}

inline Document::Builder::Value Document::Builder::dateTime(ValueType type, const DateTime& value) {
  doc_.dateTimes_.push_back(value);
  return Value(Node{static_cast<uint32_t>(doc_.dateTimes_.size() - 1), 0, typeBits(type)});
}

inline Document::Builder::Value Document::Builder::array(const Value* elements, size_t count) {
  uint32_t first = doc_.nodes_.size();
  for (size_t i = 0; i < count; ++i)
    doc_.nodes_.push(elements[i].node_);
  return Value(Node{first, static_cast<uint32_t>(count), typeBits(ValueType::Array)});
}

inline Document::Builder::Value Document::Builder::table(TableId table) const {
  return Value(Node{table, 0, typeBits(ValueType::Table)});
}

inline ValueId Document::Builder::add(TableId table, TextRef key, const Value& value,
                                      uint32_t line) {
  ValueId stored = doc_.nodes_.push(value.node_);
  doc_.addEntry(table, key, stored, line);
  return stored;
}

inline bool Document::Builder::isTableArray(ValueId value) const {
  const Node& node = doc_.nodes_[value];
  return (node.meta & kTypeMask) == typeBits(ValueType::Array) && (node.meta & kTableArrayFlag);
}

inline ValueId Document::Builder::addTableArray(TableId table, TextRef key, TableId first,
                                                uint32_t line) {
  doc_.tableArrays_.push_back({doc_.nodes_.push(this->table(first).node_)});
  Value list(Node{static_cast<uint32_t>(doc_.tableArrays_.size() - 1), 0,
                  typeBits(ValueType::Array) | kTableArrayFlag});
  return add(table, key, list, line);
}

inline void Document::Builder::appendToTableArray(ValueId array, TableId element) {
  doc_.tableArrays_[doc_.nodes_[array].a].push_back(doc_.nodes_.push(table(element).node_));
}

inline Document::Builder::TableId Document::Builder::lastOfTableArray(ValueId array) const {
  return doc_.tableOf(doc_.tableArrays_[doc_.nodes_[array].a].back());
}

}  // namespace op::toml
