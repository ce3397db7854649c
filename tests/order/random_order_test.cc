#include "order/random_order.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "common/random_source.h"
#include "support/time_zone.h"

namespace op {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// The clock that randomOrderInto reads in these tests.
system_clock::time_point gNow;
system_clock::time_point fixedNow() {
  return gNow;
}

// Runs each test in a chosen time zone and puts the process's own back afterwards.
class RandomOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNow = system_clock::from_time_t(1772812800);  // 2026-03-07 00:00:00 in UTC+8
  }
  static void useZone(const char* zone) { test::ScopedTimeZone::use(zone); }
  static std::string line(const config& cfg) {
    std::string out = "left over";
    randomOrderInto(cfg, out, fixedNow);
    return out;
  }

 private:
  test::ScopedTimeZone zone_{"CST-8"};  // UTC+8, POSIX form: needs no time zone database
};

config vocabulary(std::vector<CategoryEntry> categories, std::vector<int64_t> scores = {},
                  std::vector<std::string> valids = {}) {
  config cfg;
  cfg.Order.Categories = std::move(categories);
  cfg.Order.Scores = std::move(scores);
  cfg.Order.Valids = std::move(valids);
  return cfg;
}

TEST_F(RandomOrderTest, FiveDrawsInOrderCategoryItemQuantityScoreFlag) {
  config cfg = vocabulary({{"c0", {"i0", "i1"}}, {"c1", {"j0", "j1", "j2"}}, {"c2", {"k0"}}},
                          {5, 6, 7, 8}, {"A", "B", "C", "D", "E"});
  for (uint64_t seed = 1; seed <= 50; ++seed) {
    seedRandomSource(seed);
    uint64_t category = uniform(3);
    uint64_t item = uniform(cfg.Order.Categories[category].Items.size());
    uint64_t quantity = uniform(10) + 1;
    uint64_t score = uniform(4);
    uint64_t flag = uniform(5);
    uint64_t next = uniform(1'000'000'007);
    std::string expected = cfg.Order.Categories[category].Name + "\t" +
                           cfg.Order.Categories[category].Items[item] + "\t" +
                           std::to_string(quantity) + "\t2026-03-07\t" +
                           std::to_string(cfg.Order.Scores[score]) + "\t" + cfg.Order.Valids[flag];

    seedRandomSource(seed);
    EXPECT_EQ(line(cfg), expected) << "seed " << seed;
    EXPECT_EQ(uniform(1'000'000'007), next) << "more or fewer than five draws, seed " << seed;
  }
}

// A clock that re-seeds the generator when it is read: the draws after the clock read then
// come from the second seed, the ones before it from the first.
system_clock::time_point reseedingNow() {
  seedRandomSource(777);
  return gNow;
}

TEST_F(RandomOrderTest, ClockIsReadBetweenTheQuantityAndTheScoreDraw) {
  config cfg = vocabulary({{"c0", {"i0", "i1"}}, {"c1", {"j0", "j1", "j2"}}}, {5, 6, 7, 8},
                          {"A", "B", "C", "D", "E"});
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    seedRandomSource(seed);
    uint64_t category = uniform(2);
    uint64_t item = uniform(cfg.Order.Categories[category].Items.size());
    uint64_t quantity = uniform(10) + 1;
    seedRandomSource(777);
    uint64_t score = uniform(4);
    uint64_t flag = uniform(5);

    seedRandomSource(seed);
    std::string got;
    randomOrderInto(cfg, got, reseedingNow);
    EXPECT_EQ(got, cfg.Order.Categories[category].Name + "\t" +
                       cfg.Order.Categories[category].Items[item] + "\t" +
                       std::to_string(quantity) + "\t2026-03-07\t" +
                       std::to_string(cfg.Order.Scores[score]) + "\t" + cfg.Order.Valids[flag])
        << "seed " << seed;
  }
}

TEST_F(RandomOrderTest, SingleEntriesAlwaysComeUpAndDrawsAreStillMade) {
  // A draw over one value still takes a value from the generator, so the five draws of a call
  // are made whatever the list sizes (their order is checked above).
  seedRandomSource(5);
  uint64_t first = uniform(uint64_t{1} << 62);
  seedRandomSource(5);
  EXPECT_EQ(uniform(1), 0u);
  EXPECT_NE(uniform(uint64_t{1} << 62), first);

  config cfg = vocabulary({{"图书", {"编程"}}}, {-7}, {"是"});
  seedRandomSource(7);
  for (int i = 0; i < 200; ++i) {
    auto fields = splitTabs(line(cfg));
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[0], "图书");
    EXPECT_EQ(fields[1], "编程");
    EXPECT_EQ(fields[3], "2026-03-07");
    EXPECT_EQ(fields[4], "-7");
    EXPECT_EQ(fields[5], "是");
  }
}

TEST_F(RandomOrderTest, FieldTextsAreCopiedAndNumbersWrittenPlainly) {
  struct Case {
    config cfg;
    std::string line;  // "?" stands for the quantity
  };
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  const Case cases[] = {
      {vocabulary({{"", {""}}}, {0}, {""}), "\t\t?\t2026-03-07\t0\t"},
      {vocabulary({{"a", {"x\ty"}}}, {kMin}, {"N"}),
       "a\tx\ty\t?\t2026-03-07\t-9223372036854775808\tN"},
      {vocabulary({{"a b ", {"line\nbreak"}}}, {100}, {" Y"}),
       "a b \tline\nbreak\t?\t2026-03-07\t100\t Y"},
      {vocabulary({{"电子产品", {"\xff\xfe"}}}, {9223372036854775807}, {"✓"}),
       "电子产品\t\xff\xfe\t?\t2026-03-07\t9223372036854775807\t✓"},
  };
  seedRandomSource(3);
  for (const Case& c : cases) {
    std::string got = line(c.cfg);
    // Replace the quantity (field 3) before comparing.
    size_t pos = 0;
    size_t tabsBefore = 0;
    for (size_t i = 0; i < c.line.find('?'); ++i)
      tabsBefore += c.line[i] == '\t';
    for (size_t i = 0; i < tabsBefore; ++i)
      pos = got.find('\t', pos) + 1;
    size_t end = got.find('\t', pos);
    std::string quantity = got.substr(pos, end - pos);
    int value = std::stoi(quantity);
    EXPECT_GE(value, 1);
    EXPECT_LE(value, 10);
    EXPECT_EQ(quantity, std::to_string(value));
    std::string expected = c.line;
    expected.replace(expected.find('?'), 1, quantity);
    EXPECT_EQ(got, expected);
  }
}

TEST_F(RandomOrderTest, DateIsTheLocalDateAtTheCall) {
  config cfg = vocabulary({{"a", {"b"}}});
  auto dateOf = [&](system_clock::time_point when) {
    gNow = when;
    return splitTabs(line(cfg))[3];
  };
  auto midnight = system_clock::from_time_t(1772812800);  // 2026-03-07 00:00:00 UTC+8
  EXPECT_EQ(dateOf(midnight - 1ns), "2026-03-06");
  EXPECT_EQ(dateOf(midnight), "2026-03-07");
  EXPECT_EQ(dateOf(midnight + 999ms), "2026-03-07");
  useZone("UTC0");
  EXPECT_EQ(dateOf(midnight + 2s), "2026-03-06");  // still the 6th in UTC (16:00:02)
  EXPECT_EQ(dateOf(midnight + 8h), "2026-03-07");
}

// Counts of each value of one field over many lines with a fixed seed. With 60,000 lines the
// standard deviation of a count is below 130, so the bounds below (4% of the lines, over 18
// deviations) never fail for a sound generator, while a wrong weighting moves a share by far
// more.
std::map<std::string, int> tally(const config& cfg, size_t field, int lines, uint64_t seed) {
  seedRandomSource(seed);
  std::map<std::string, int> counts;
  std::string out;
  for (int i = 0; i < lines; ++i) {
    randomOrderInto(cfg, out, fixedNow);
    ++counts[splitTabs(out).at(field)];
  }
  return counts;
}

void expectShares(const std::map<std::string, int>& counts,
                  const std::map<std::string, double>& shares, int lines) {
  ASSERT_EQ(counts.size(), shares.size());
  for (const auto& [value, share] : shares) {
    ASSERT_TRUE(counts.contains(value)) << value;
    EXPECT_NEAR(counts.at(value), share * lines, 0.04 * lines) << value;
  }
}

TEST_F(RandomOrderTest, DistributionsFollowTheDistinctNamesAndPositions) {
  constexpr int kLines = 60'000;
  // "A" twice (the later entry decides its items), "B" once: each name half of the time.
  config cfg = vocabulary({{"A", {"old1", "old2", "old3"}}, {"B", {"b"}}, {"A", {"x", "y", "x"}}});
  expectShares(tally(cfg, 0, kLines, 11), {{"A", 0.5}, {"B", 0.5}}, kLines);

  // Items of the later "A" only; "x" stands twice and comes up twice as often.
  config onlyA = vocabulary({{"A", {"old1", "old2"}}, {"A", {"x", "y", "x"}}});
  expectShares(tally(onlyA, 1, kLines, 12), {{"x", 2.0 / 3}, {"y", 1.0 / 3}}, kLines);

  std::map<std::string, double> tenths;
  for (int q = 1; q <= 10; ++q)
    tenths[std::to_string(q)] = 0.1;
  expectShares(tally(cfg, 2, kLines, 13), tenths, kLines);

  // Defaults, for an absent key and an explicitly empty list alike.
  expectShares(tally(cfg, 4, kLines, 14), {{"80", 1.0 / 3}, {"90", 1.0 / 3}, {"100", 1.0 / 3}},
               kLines);
  expectShares(tally(cfg, 5, kLines, 15), {{"Y", 0.5}, {"N", 0.5}}, kLines);

  config weighted = vocabulary({{"a", {"b"}}}, {1, 2, 2, 2}, {"T", "T", "F"});
  expectShares(tally(weighted, 4, kLines, 16), {{"1", 0.25}, {"2", 0.75}}, kLines);
  expectShares(tally(weighted, 5, kLines, 17), {{"T", 2.0 / 3}, {"F", 1.0 / 3}}, kLines);
}

TEST_F(RandomOrderTest, LargeVocabularyKeepsTheSameRules) {
  // Beyond the size where the generator switches its walk: 100 entries for 40 names, each name
  // repeated, the last entry of each name holding the only item that may come up.
  std::vector<CategoryEntry> entries;
  for (int round = 0; round < 2; ++round) {
    for (int name = 0; name < 40; ++name)
      entries.push_back({std::string("n").append(std::to_string(name)), {"old"}});
  }
  for (int name = 0; name < 20; ++name)
    entries.push_back({std::string("n").append(std::to_string(name)), {"new"}});
  for (int name = 20; name < 40; ++name)
    entries[40 + name].Items = {"new"};
  config cfg = vocabulary(entries);

  constexpr int kLines = 40'000;
  seedRandomSource(21);
  std::map<std::string, int> names;
  std::string out;
  for (int i = 0; i < kLines; ++i) {
    randomOrderInto(cfg, out, fixedNow);
    auto fields = splitTabs(out);
    ASSERT_EQ(fields[1], "new") << fields[0];
    ++names[fields[0]];
  }
  ASSERT_EQ(names.size(), 40u);
  // Expected 1,000 each, standard deviation about 31.
  for (const auto& [name, count] : names)
    EXPECT_NEAR(count, 1000, 250) << name;
}

TEST_F(RandomOrderTest, BrokenVocabularyGivesEmptyFieldsInsteadOfFailing) {
  auto noCategories = splitTabs(line(vocabulary({})));
  ASSERT_EQ(noCategories.size(), 6u);
  EXPECT_EQ(noCategories[0], "");
  EXPECT_EQ(noCategories[1], "");
  auto noItems = splitTabs(line(vocabulary({{"a", {"b"}}, {"a", {}}})));
  ASSERT_EQ(noItems.size(), 6u);
  EXPECT_EQ(noItems[0], "a");
  EXPECT_EQ(noItems[1], "");
}

TEST(RandomOrder, UsesTheWallClock) {
  config cfg = vocabulary({{"a", {"b"}}});
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &local);
  std::string date = splitTabs(randomOrder(cfg))[3];
  // The date may have moved on if the call fell across midnight.
  std::time_t after = std::time(nullptr);
  localtime_r(&after, &local);
  char later[16];
  std::strftime(later, sizeof later, "%Y-%m-%d", &local);
  EXPECT_TRUE(date == today || date == later) << date;
}

}  // namespace
}  // namespace op
