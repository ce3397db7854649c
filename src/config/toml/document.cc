#include "config/toml/document.h"

#include <bit>
#include <cstring>

#include "config/toml/quote.h"

namespace op::toml {
namespace {

uint32_t typeBits(ValueType type) {
  return static_cast<uint32_t>(type);
}

}  // namespace

Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

ValueType Document::type(ValueId value) const {
  return static_cast<ValueType>(nodes_[value].meta & kTypeMask);
}

std::string_view Document::string(ValueId value) const {
  const Node& node = nodes_[value];
  if (node.meta & kArenaStringFlag) return std::string_view(decoded_).substr(node.a, node.b);
  return source_.substr(node.a, node.b);
}

uint64_t Document::Node::bits() const {
  return (static_cast<uint64_t>(b) << 32) | a;
}

Document::Node Document::Node::ofBits(uint64_t bits, ValueType type) {
  return Node{static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), typeBits(type)};
}

int64_t Document::integer(ValueId value) const {
  return static_cast<int64_t>(nodes_[value].bits());
}

double Document::floating(ValueId value) const {
  return std::bit_cast<double>(nodes_[value].bits());
}

bool Document::boolean(ValueId value) const {
  return nodes_[value].a != 0;
}

const DateTime& Document::dateTime(ValueId value) const {
  return dateTimes_[nodes_[value].a];
}

size_t Document::arraySize(ValueId value) const {
  const Node& node = nodes_[value];
  if (node.meta & kTableArrayFlag) return tableArrays_[node.a].size();
  return node.b;
}

ValueId Document::arrayElement(ValueId value, size_t index) const {
  const Node& node = nodes_[value];
  if (node.meta & kTableArrayFlag) return tableArrays_[node.a][index];
  return node.a + static_cast<uint32_t>(index);
}

Document::EntryRange Document::entries(ValueId table) const {
  const TableRec& rec = tables_[tableOf(table)];
  return EntryRange{EntryIterator(this, rec.head), EntryIterator(this, kNone)};
}

std::optional<Document::Entry> Document::find(ValueId table, std::string_view key) const {
  uint32_t at = findEntry(tableOf(table), key);
  if (at == kNone) return std::nullopt;
  return entryAt(at);
}

std::string_view Document::text(TextRef ref) const {
  if (ref.size & kArenaBit)
    return std::string_view(decoded_).substr(ref.offset, ref.size & ~kArenaBit);
  return source_.substr(ref.offset, ref.size);
}

Document::Entry Document::entryAt(uint32_t at) const {
  const EntryRec& rec = entries_[at];
  return Entry{text(rec.key), rec.value, rec.line};
}

uint64_t Document::hashKey(uint32_t table, std::string_view key) {
  // FNV-1a over the key, seeded with the table so equal keys of different tables spread apart.
  uint64_t hash = 0xcbf29ce484222325ull ^ (static_cast<uint64_t>(table) * 0x9e3779b97f4a7c15ull);
  for (unsigned char c : key)
    hash = (hash ^ c) * 0x100000001b3ull;
  return hash ^ (hash >> 29);
}

uint32_t Document::findEntry(uint32_t table, std::string_view key) const {
  if (index_.empty()) return kNone;
  size_t mask = index_.size() - 1;
  for (size_t slot = hashKey(table, key) & mask;; slot = (slot + 1) & mask) {
    uint32_t held = index_[slot];
    if (held == 0) return kNone;
    const EntryRec& rec = entries_[held - 1];
    if (rec.table == table && text(rec.key) == key) return held - 1;
  }
}

void Document::growIndex() {
  std::vector<uint32_t> grown(index_.empty() ? 64 : index_.size() * 2, 0);
  size_t mask = grown.size() - 1;
  for (uint32_t at = 0; at < entries_.size(); ++at) {
    const EntryRec& rec = entries_[at];
    size_t slot = hashKey(rec.table, text(rec.key)) & mask;
    while (grown[slot] != 0)
      slot = (slot + 1) & mask;
    grown[slot] = at + 1;
  }
  index_.swap(grown);
}

uint32_t Document::addEntry(uint32_t table, TextRef key, ValueId value, uint32_t line) {
  uint32_t at = static_cast<uint32_t>(entries_.size());
  entries_.push_back(EntryRec{key, table, value, line, kNone});
  if ((entries_.size()) * 2 > index_.size()) {
    growIndex();  // indexes every entry, this one included
  } else {
    size_t mask = index_.size() - 1;
    size_t slot = hashKey(table, text(key)) & mask;
    while (index_[slot] != 0)
      slot = (slot + 1) & mask;
    index_[slot] = at + 1;
  }
  TableRec& rec = tables_[table];
  if (rec.tail == kNone) {
    rec.head = at;
  } else {
    entries_[rec.tail].next = at;
  }
  rec.tail = at;
  return at;
}

// Builder: every write of a node's fields is below, and matches the readers above.

Document::Builder::Builder(Document& doc, std::string_view source) : doc_(doc) {
  doc_.source_ = source;
  doc_.tables_.push_back(TableRec{kNone, kNone, TableKind::Root});
  doc_.nodes_.push(Node{kRootTable, 0, typeBits(ValueType::Table)});
}

Document::TextRef Document::Builder::sourceText(std::string_view part) const {
  return TextRef{static_cast<uint32_t>(part.data() - doc_.source_.data()),
                 static_cast<uint32_t>(part.size())};
}

void Document::Builder::appendCodePoint(char32_t code) {
  appendUtf8(doc_.decoded_, code);
}

Document::TextRef Document::Builder::decodedSince(size_t offset) const {
  return TextRef{static_cast<uint32_t>(offset),
                 static_cast<uint32_t>(doc_.decoded_.size() - offset) | kArenaBit};
}

Document::Builder::Value Document::Builder::string(TextRef text) const {
  uint32_t meta = typeBits(ValueType::String);
  if (text.size & kArenaBit) meta |= kArenaStringFlag;
  return Value(Node{text.offset, text.size & ~kArenaBit, meta});
}

Document::Builder::Value Document::Builder::integer(int64_t value) const {
  return Value(Node::ofBits(static_cast<uint64_t>(value), ValueType::Integer));
}

Document::Builder::Value Document::Builder::floating(double value) const {
  return Value(Node::ofBits(std::bit_cast<uint64_t>(value), ValueType::Float));
}

Document::Builder::Value Document::Builder::boolean(bool value) const {
  return Value(Node{value ? 1u : 0u, 0, typeBits(ValueType::Boolean)});
}

Document::Builder::Value Document::Builder::dateTime(ValueType type, const DateTime& value) {
  doc_.dateTimes_.push_back(value);
  return Value(Node{static_cast<uint32_t>(doc_.dateTimes_.size() - 1), 0, typeBits(type)});
}

Document::Builder::Value Document::Builder::array(const Value* elements, size_t count) {
  uint32_t first = doc_.nodes_.size();
  for (size_t i = 0; i < count; ++i)
    doc_.nodes_.push(elements[i].node_);
  return Value(Node{first, static_cast<uint32_t>(count), typeBits(ValueType::Array)});
}

Document::Builder::TableId Document::Builder::newTable(TableKind kind) {
  doc_.tables_.push_back(TableRec{kNone, kNone, kind});
  return static_cast<TableId>(doc_.tables_.size() - 1);
}

Document::Builder::Value Document::Builder::table(TableId table) const {
  return Value(Node{table, 0, typeBits(ValueType::Table)});
}

std::optional<ValueId> Document::Builder::find(TableId table, std::string_view key) const {
  uint32_t at = doc_.findEntry(table, key);
  if (at == kNone) return std::nullopt;
  return doc_.entries_[at].value;
}

ValueId Document::Builder::add(TableId table, TextRef key, const Value& value, uint32_t line) {
  ValueId stored = doc_.nodes_.push(value.node_);
  doc_.addEntry(table, key, stored, line);
  return stored;
}

bool Document::Builder::isTableArray(ValueId value) const {
  const Node& node = doc_.nodes_[value];
  return (node.meta & kTypeMask) == typeBits(ValueType::Array) && (node.meta & kTableArrayFlag);
}

ValueId Document::Builder::addTableArray(TableId table, TextRef key, TableId first, uint32_t line) {
  doc_.tableArrays_.push_back({doc_.nodes_.push(this->table(first).node_)});
  Value list(Node{static_cast<uint32_t>(doc_.tableArrays_.size() - 1), 0,
                  typeBits(ValueType::Array) | kTableArrayFlag});
  return add(table, key, list, line);
}

void Document::Builder::appendToTableArray(ValueId array, TableId element) {
  doc_.tableArrays_[doc_.nodes_[array].a].push_back(doc_.nodes_.push(table(element).node_));
}

Document::Builder::TableId Document::Builder::lastOfTableArray(ValueId array) const {
  return doc_.tableOf(doc_.tableArrays_[doc_.nodes_[array].a].back());
}

}  // namespace op::toml
