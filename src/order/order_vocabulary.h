#pragma once
// OrderVocabulary: what the order line generator draws from, worked out once from the loaded
// record so that a line costs the same whatever the number of category entries:
//   - the distinct category names, each once, with the item list of the last entry that bears
//     the name (an earlier entry's items are unreachable, an empty later list included);
//   - the scores: the record's Scores, or 80, 90, 100 when that list is empty;
//   - the validity flags: the record's Valids, or "Y", "N" when that list is empty.
//
// The order of the names is fixed, since the category draw is an index into it and a seed must
// always give the same lines: up to kQuadraticLimit entries, the file order of each name's last
// entry; above, the names sorted in unsigned byte order (std::string::compare), each taken at
// its last entry.
//
// Copies: the vocabulary holds its own copy of every name, item, score and flag, so it depends
// on the record only while it is built. Each name is stored in one block with its item lengths
// and texts, so that a line reads one small index entry and one block, which keeps the line's
// cost flat also when the vocabulary is far larger than the processor's caches. The views it
// hands out (names, items, flags) are valid while the vocabulary lives and is not assigned to.
//
// Immutable after construction: every member is const, so one vocabulary may be read from
// several threads at once without a lock.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace op {

class OrderVocabulary {
 public:
  // Up to this many category entries the names keep the file order of their last entries.
  static constexpr size_t kQuadraticLimit = 64;

  // One distinct name with its items: a view into the vocabulary.
  class Category {
   public:
    std::string_view name() const { return {text(), static_cast<size_t>(ends_[0])}; }
    size_t itemCount() const { return itemCount_; }
    // REQUIRES: index < itemCount().
    std::string_view item(size_t index) const {
      uint64_t begin = ends_[index];
      return {text() + begin, static_cast<size_t>(ends_[index + 1] - begin)};
    }

   private:
    friend class OrderVocabulary;
    Category(const uint64_t* ends, size_t itemCount) : ends_(ends), itemCount_(itemCount) {}
    // A block: n + 1 end offsets into the text (the name's, then each item's), then the text:
    // the name's bytes followed by the items' bytes, padded to a whole number of words.
    const char* text() const { return reinterpret_cast<const char*>(ends_ + itemCount_ + 1); }
    const uint64_t* ends_;
    size_t itemCount_;
  };

  // Builds the vocabulary in O(n log n) for n category entries. Never fails: a record that
  // cannot give a line (findVocabularyProblem finds something) gives a vocabulary with no
  // categories or with a category whose item list is empty.
  explicit OrderVocabulary(const config& cfg);

  // The number of distinct names.
  size_t categoryCount() const { return index_.size(); }
  // The distinct name at `index` in the order described above. REQUIRES: index < categoryCount().
  // Its item count comes from a small index; the block with the texts is fetched into the cache
  // from here on (its first two cache lines), so that a caller that reads the texts after other
  // work finds them there.
  Category category(size_t index) const {
    const Entry& entry = index_[index];
    const uint64_t* block = words_.data() + entry.start;
    __builtin_prefetch(block);
    if (entry.start + kWordsPerCacheLine < words_.size())
      __builtin_prefetch(block + kWordsPerCacheLine);
    return Category(block, entry.itemCount);
  }
  // Never empty.
  std::span<const int64_t> scores() const { return scores_; }
  // Never empty.
  std::span<const std::string> valids() const { return valids_; }

 private:
  static constexpr size_t kWordsPerCacheLine = 64 / sizeof(uint64_t);
  struct Entry {
    size_t start;  // where the name's block starts in words_
    size_t itemCount;
  };
  std::vector<uint64_t> words_;  // the blocks, one per distinct name
  std::vector<Entry> index_;     // one per distinct name, in the vocabulary's order
  std::vector<int64_t> scores_;
  std::vector<std::string> valids_;
};

}  // namespace op
