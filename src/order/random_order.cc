#include "order/random_order.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "common/decimal_text.h"
#include "common/random_source.h"

namespace op {
namespace {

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

// The line, with `draw(n)` giving each draw: the source is chosen once per line, not per draw.
template <typename Draw>
void buildLine(const OrderVocabulary& vocabulary, std::string& line, WallClock now, Draw draw) {
  // The draws in their fixed order: category, item, quantity, (clock), score, flag.
  std::optional<OrderVocabulary::Category> chosen;
  std::optional<size_t> itemIndex;
  if (size_t count = vocabulary.categoryCount(); count != 0) {
    chosen = vocabulary.category(draw(count));
    if (size_t items = chosen->itemCount(); items != 0) itemIndex = draw(items);
  }
  DecimalBuffer quantityDigits;
  std::string_view quantity = decimal(quantityDigits, static_cast<int64_t>(draw(10)) + 1);
  std::string_view date = localDate(now());
  auto scores = vocabulary.scores();
  DecimalBuffer scoreDigits;
  std::string_view score = decimal(scoreDigits, scores[draw(scores.size())]);
  auto valids = vocabulary.valids();
  std::string_view valid = valids[draw(valids.size())];
  // The chosen name's texts are read only now: in a vocabulary larger than the caches its block
  // arrives from memory while the other draws and the clock read run.
  std::string_view category;
  std::string_view item;
  if (chosen) {
    category = chosen->name();
    if (itemIndex) item = chosen->item(*itemIndex);
  }
  const std::array<std::string_view, 6> fields{category, item, quantity, date, score, valid};
  joinWithTabs(line, fields);
}

}  // namespace

void randomOrderInto(const OrderVocabulary& vocabulary, std::string& line, WallClock now,
                     RandomSource* source) {
  if (source != nullptr) {
    buildLine(vocabulary, line, now, [source](uint64_t n) { return source->uniform(n); });
  } else {
    buildLine(vocabulary, line, now, [](uint64_t n) { return uniform(n); });
  }
}

std::string randomOrder(const OrderVocabulary& vocabulary) {
  std::string line;
  randomOrderInto(vocabulary, line);
  return line;
}

}  // namespace op
