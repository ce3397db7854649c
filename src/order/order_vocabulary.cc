#include "order/order_vocabulary.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "order/category_walk.h"

namespace op {
namespace {

constexpr size_t kWord = sizeof(uint64_t);

// The entries that decide the distinct names, in the vocabulary's order of names.
std::vector<size_t> decidingEntries(std::span<const CategoryEntry> entries) {
  std::vector<size_t> deciding;
  if (entries.size() <= OrderVocabulary::kQuadraticLimit) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (isLastOfName(entries, i)) deciding.push_back(i);
    }
    return deciding;
  }
  // Sorted by (name, position), the last of each run of equal names is the entry that decides
  // that name, and the runs come in name order.
  std::vector<std::pair<std::string_view, size_t>> byName;
  byName.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    byName.emplace_back(entries[i].Name, i);
  // One three-way comparison of the names per step (std::pair's < makes two when they differ).
  std::sort(byName.begin(), byName.end(), [](const auto& a, const auto& b) {
    int byBytes = a.first.compare(b.first);
    return byBytes != 0 ? byBytes < 0 : a.second < b.second;
  });
  for (size_t i = 0; i < byName.size(); ++i) {
    if (i + 1 == byName.size() || byName[i + 1].first != byName[i].first)
      deciding.push_back(byName[i].second);
  }
  return deciding;
}

// The words of one entry's block: the end offsets, then the text rounded up to whole words.
size_t blockWords(const CategoryEntry& entry) {
  size_t text = entry.Name.size();
  for (const std::string& item : entry.Items)
    text += item.size();
  return 1 + entry.Items.size() + (text + kWord - 1) / kWord;
}

void writeBlock(const CategoryEntry& entry, uint64_t* ends) {
  char* text = reinterpret_cast<char*>(ends + 1 + entry.Items.size());
  size_t end = 0;
  auto append = [&](const std::string& bytes) {
    std::memcpy(text + end, bytes.data(), bytes.size());
    end += bytes.size();
  };
  append(entry.Name);
  ends[0] = end;
  for (size_t i = 0; i < entry.Items.size(); ++i) {
    append(entry.Items[i]);
    ends[1 + i] = end;
  }
}

}  // namespace

OrderVocabulary::OrderVocabulary(const config& cfg) {
  std::span<const CategoryEntry> entries = cfg.Order.Categories;
  std::vector<size_t> deciding = decidingEntries(entries);
  size_t words = 0;
  index_.reserve(deciding.size());
  for (size_t entry : deciding) {
    index_.push_back({.start = words, .itemCount = entries[entry].Items.size()});
    words += blockWords(entries[entry]);
  }
  words_.assign(words, 0);
  for (size_t i = 0; i < deciding.size(); ++i)
    writeBlock(entries[deciding[i]], words_.data() + index_[i].start);

  if (cfg.Order.Scores.empty()) {
    scores_ = {80, 90, 100};
  } else {
    scores_ = cfg.Order.Scores;
  }
  if (cfg.Order.Valids.empty()) {
    valids_ = {"Y", "N"};
  } else {
    valids_ = cfg.Order.Valids;
  }
}

}  // namespace op
