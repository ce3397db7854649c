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
// Borrows: names, item lists, scores and flags are referred to, never copied. The record (its
// Order section) must outlive the vocabulary and must neither change nor move while the
// vocabulary exists; a run's loaded record lives, unchanged, until the end of the run. The
// defaults are static. Copying a vocabulary copies the references (same record).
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

  struct Category {
    std::string_view name;
    std::span<const std::string> items;  // the last entry's list; may be empty (see below)
  };

  // Builds the vocabulary in O(n log n) for n category entries. Never fails: a record that
  // cannot give a line (findVocabularyProblem finds something) gives a vocabulary with no
  // categories or with a category whose item list is empty.
  explicit OrderVocabulary(const config& cfg);

  // The distinct names in the order described above.
  std::span<const Category> categories() const { return categories_; }
  // Never empty.
  std::span<const int64_t> scores() const { return scores_; }
  // Never empty.
  std::span<const std::string_view> valids() const { return valids_; }

 private:
  std::vector<Category> categories_;
  std::span<const int64_t> scores_;
  std::vector<std::string_view> valids_;
};

}  // namespace op
