#include "order/order_vocabulary.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "generated_vocabularies.h"

namespace op {
namespace {

std::vector<std::string> namesOf(const OrderVocabulary& vocabulary) {
  std::vector<std::string> names;
  for (const auto& category : vocabulary.categories())
    names.emplace_back(category.name);
  return names;
}

config withCategories(std::vector<CategoryEntry> categories) {
  config cfg;
  cfg.Order.Categories = std::move(categories);
  return cfg;
}

TEST(OrderVocabulary, SmallVocabulariesKeepTheFileOrderOfEachNamesLastEntry) {
  struct Case {
    std::vector<CategoryEntry> categories;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{}, {}},
      {{{"b", {"1"}}, {"a", {"2"}}}, {"b", "a"}},
      {{{"a", {"1"}}, {"b", {"2"}}, {"a", {"3"}}}, {"b", "a"}},
      {{{"", {"1"}}, {"A", {"2"}}, {"a", {"3"}}, {"a ", {"4"}}}, {"", "A", "a", "a "}},
      {{{"x", {"1"}}, {"x", {}}}, {"x"}},  // a name emptied by its last entry stays a name
  };
  for (const Case& c : cases) {
    config cfg = withCategories(c.categories);
    EXPECT_EQ(namesOf(OrderVocabulary(cfg)), c.names) << c.categories.size();
  }
}

TEST(OrderVocabulary, LargeVocabulariesSortTheNamesAsUnsignedBytes) {
  // Above 64 entries: one name per run of equal names, in std::string's order (which compares
  // bytes unsigned, so "é..." comes after every ASCII name), each with its last entry's items.
  for (size_t entries : {size_t{65}, size_t{1000}}) {
    for (test::Names names : {test::Names::Distinct, test::Names::Shared}) {
      config cfg = test::generatedVocabulary(entries, names);
      std::map<std::string, const CategoryEntry*> last;
      for (const CategoryEntry& entry : cfg.Order.Categories)
        last[entry.Name] = &entry;
      const OrderVocabulary vocabulary(cfg);
      auto categories = vocabulary.categories();
      ASSERT_EQ(categories.size(), last.size()) << entries;
      size_t i = 0;
      for (const auto& [name, entry] : last) {
        EXPECT_EQ(categories[i].name, name) << entries << " at " << i;
        EXPECT_EQ(categories[i].items.data(), entry->Items.data()) << name;
        EXPECT_EQ(categories[i].items.size(), entry->Items.size()) << name;
        ++i;
      }
      EXPECT_EQ(categories.back().name.substr(0, 2), "\xc3\xa9");
    }
  }
}

TEST(OrderVocabulary, ItemListsAreTheLastEntrysAndAreBorrowed) {
  config cfg = withCategories({{"a", {"old"}}, {"b", {"b1"}}, {"a", {"new1", "new2"}}});
  const OrderVocabulary vocabulary(cfg);
  ASSERT_EQ(vocabulary.categories().size(), 2u);
  const auto& a = vocabulary.categories()[1];
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(a.name.data(), cfg.Order.Categories[2].Name.data());
  EXPECT_EQ(a.items.data(), cfg.Order.Categories[2].Items.data());
  EXPECT_EQ(a.items.size(), 2u);
}

TEST(OrderVocabulary, ScoresAndFlagsAreTheRecordsOrTheDefaults) {
  config empty;
  const OrderVocabulary defaults(empty);
  EXPECT_EQ(std::vector<int64_t>(defaults.scores().begin(), defaults.scores().end()),
            (std::vector<int64_t>{80, 90, 100}));
  EXPECT_EQ(std::vector<std::string_view>(defaults.valids().begin(), defaults.valids().end()),
            (std::vector<std::string_view>{"Y", "N"}));

  config own;
  own.Order.Scores = {-1};
  own.Order.Valids = {"", "是"};
  const OrderVocabulary given(own);
  EXPECT_EQ(given.scores().data(), own.Order.Scores.data());
  ASSERT_EQ(given.valids().size(), 2u);
  EXPECT_EQ(given.valids()[1].data(), own.Order.Valids[1].data());
  EXPECT_EQ(given.valids()[0], "");
}

}  // namespace
}  // namespace op
