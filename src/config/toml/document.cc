/*
 * Stores a TOML document in arrays whose records refer to each other by index. Entries are chained
 * per table in the order they were added, and one hash index shared by the tables finds an entry
 * by table and key. The builder adds to these arrays while entries and find read them; addEntry
 * keeps chain and index in step.
 */
#include "config/toml/document.h"

#include <cstring>

#include "config/toml/quote.h"

namespace op::toml {

Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

// A table without entries has kNone as its head, which equals the end iterator, so the range is
// empty.
Document::EntryRange Document::entries(ValueId table) const {
  const TableRec& rec = tables_[tableOf(table)];
  return EntryRange{EntryIterator(this, rec.head), EntryIterator(this, kNone)};
}

std::optional<Document::Entry> Document::find(ValueId table, std::string_view key) const {
  uint32_t at = findEntry(tableOf(table), key);
  if (at == kNone) return std::nullopt;
  return entryAt(at);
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
  // Folds high bits into the low ones, since the slot mask keeps only low bits.
  return hash ^ (hash >> 29);
}

// A slot holds an entry number plus one, so 0 can mean free. Probing ends because addEntry keeps
// at least half of the slots free.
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

// Sizes start at 64 and double, staying powers of two as the mask requires.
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
  // The 33rd entry makes 66 > 64, so the index grows to 128 slots.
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
  // Appending at the tail keeps iteration in insertion order.
  if (rec.tail == kNone) {
    rec.head = at;
  } else {
    entries_[rec.tail].next = at;
  }
  rec.tail = at;
  return at;
}

Document::Builder::Builder(Document& doc, std::string_view source) : doc_(doc) {
  doc_.source_ = source;
  doc_.tables_.push_back(TableRec{kNone, kNone, TableKind::Root});
  doc_.nodes_.push(table(kRootTable).node_);
}

void Document::Builder::appendCodePoint(char32_t code) {
  appendUtf8(doc_.decoded_, code);
}

Document::Builder::TableId Document::Builder::newTable(TableKind kind) {
  doc_.tables_.push_back(TableRec{kNone, kNone, kind});
  return static_cast<TableId>(doc_.tables_.size() - 1);
}

std::optional<ValueId> Document::Builder::find(TableId table, std::string_view key) const {
  uint32_t at = doc_.findEntry(table, key);
  if (at == kNone) return std::nullopt;
  return doc_.entries_[at].value;
}

}  // namespace op::toml
