#include "order/random_order.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <numeric>
#include <span>
#include <string_view>
#include <vector>

#include "common/decimal_text.h"
#include "common/random_source.h"
#include "order/category_walk.h"

namespace op {
namespace {

constexpr std::array<int64_t, 3> kDefaultScores{80, 90, 100};
constexpr std::array<std::string_view, 2> kDefaultValids{"Y", "N"};

// Up to this many entries the distinct names are found by comparing each entry with the later
// ones; beyond it a sort of entry indices (in a reused per-thread buffer) is cheaper.
constexpr size_t kQuadraticLimit = 64;

// Draws the category: uniform over the distinct names, each represented by the last entry that
// bears it. Returns nullptr, without a draw, when there are no entries.
const CategoryEntry* drawCategory(std::span<const CategoryEntry> entries) {
  if (entries.empty()) return nullptr;
  if (entries.size() <= kQuadraticLimit) {
    size_t distinct = 0;
    for (size_t i = 0; i < entries.size(); ++i)
      distinct += isLastOfName(entries, i) ? 1 : 0;
    uint64_t chosen = uniform(distinct);
    for (size_t i = 0; i < entries.size(); ++i) {
      if (isLastOfName(entries, i) && chosen-- == 0) return &entries[i];
    }
    return nullptr;  // not reached: `chosen` is below the number of last entries
  }
  // Sorted by (name, position), the last index of each run of equal names is the entry that
  // decides that name.
  thread_local std::vector<size_t> order;
  thread_local std::vector<size_t> deciding;
  order.resize(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    int byName = entries[a].Name.compare(entries[b].Name);
    return byName != 0 ? byName < 0 : a < b;
  });
  deciding.clear();
  for (size_t i = 0; i < order.size(); ++i) {
    if (i + 1 == order.size() || entries[order[i + 1]].Name != entries[order[i]].Name) {
      deciding.push_back(order[i]);
    }
  }
  return &entries[deciding[uniform(deciding.size())]];
}

// The local calendar date of `when` as YYYY-MM-DD. The text of the last second seen on this
// thread is kept, so most calls skip the time zone conversion; the view is valid until the
// thread's next call.
std::string_view localDate(std::chrono::system_clock::time_point when) {
  struct DateCache {
    std::time_t second = std::numeric_limits<std::time_t>::min();
    char text[32] = {};
    size_t length = 0;
  };
  thread_local DateCache cache;
  auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
  auto second = static_cast<std::time_t>(seconds);
  if (second != cache.second || cache.length == 0) {
    std::tm local{};
    localtime_r(&second, &local);
    int n = std::snprintf(cache.text, sizeof cache.text, "%04d-%02d-%02d", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday);
    cache.length = n > 0 ? static_cast<size_t>(n) : 0;
    cache.second = second;
  }
  return std::string_view(cache.text, cache.length);
}

// `line` becomes the fields joined by single tabs, sized once and filled with one copy each.
void joinWithTabs(std::string& line, std::span<const std::string_view> fields) {
  size_t length = fields.size() - 1;
  for (std::string_view field : fields)
    length += field.size();
  // The callback's size argument may exceed the asked one (libstdc++ 12 passes the grown
  // capacity), so the line's own length is returned.
  line.resize_and_overwrite(length, [&](char* at, size_t) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i != 0) *at++ = '\t';
      at = std::copy(fields[i].begin(), fields[i].end(), at);
    }
    return length;
  });
}

}  // namespace

void randomOrderInto(const config& cfg, std::string& line, WallClock now) {
  const OrderSection& order = cfg.Order;
  // The draws in their fixed order: category, item, quantity, (clock), score, flag.
  std::string_view category;
  std::string_view item;
  if (const CategoryEntry* entry = drawCategory(order.Categories); entry != nullptr) {
    category = entry->Name;
    if (!entry->Items.empty()) item = entry->Items[uniform(entry->Items.size())];
  }
  DecimalBuffer quantityDigits;
  std::string_view quantity = decimal(quantityDigits, static_cast<int64_t>(uniform(10)) + 1);
  std::string_view date = localDate(now());
  DecimalBuffer scoreDigits;
  std::string_view score =
      decimal(scoreDigits, order.Scores.empty() ? kDefaultScores[uniform(kDefaultScores.size())]
                                                : order.Scores[uniform(order.Scores.size())]);
  std::string_view valid = order.Valids.empty() ? kDefaultValids[uniform(kDefaultValids.size())]
                                                : order.Valids[uniform(order.Valids.size())];
  const std::array<std::string_view, 6> fields{category, item, quantity, date, score, valid};
  joinWithTabs(line, fields);
}

std::string randomOrder(const config& cfg) {
  std::string line;
  randomOrderInto(cfg, line);
  return line;
}

}  // namespace op
