#include "order/order_vocabulary.h"

#include <algorithm>
#include <array>
#include <utility>

#include "order/category_walk.h"

namespace op {
namespace {

constexpr std::array<int64_t, 3> kDefaultScores{80, 90, 100};
constexpr std::array<std::string_view, 2> kDefaultValids{"Y", "N"};

}  // namespace

OrderVocabulary::OrderVocabulary(const config& cfg) {
  std::span<const CategoryEntry> entries = cfg.Order.Categories;
  if (entries.size() <= kQuadraticLimit) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (isLastOfName(entries, i)) categories_.push_back({entries[i].Name, entries[i].Items});
    }
  } else {
    // Sorted by (name, position), the last of each run of equal names is the entry that decides
    // that name, and the runs come in name order.
    std::vector<std::pair<std::string_view, size_t>> byName;
    byName.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
      byName.emplace_back(entries[i].Name, i);
    std::sort(byName.begin(), byName.end());
    for (size_t i = 0; i < byName.size(); ++i) {
      if (i + 1 == byName.size() || byName[i + 1].first != byName[i].first) {
        const CategoryEntry& deciding = entries[byName[i].second];
        categories_.push_back({deciding.Name, deciding.Items});
      }
    }
    categories_.shrink_to_fit();
  }

  if (cfg.Order.Scores.empty()) {
    scores_ = kDefaultScores;
  } else {
    scores_ = cfg.Order.Scores;
  }
  if (cfg.Order.Valids.empty()) {
    valids_.assign(kDefaultValids.begin(), kDefaultValids.end());
  } else {
    valids_.assign(cfg.Order.Valids.begin(), cfg.Order.Valids.end());
  }
}

}  // namespace op
