/*
 * Builds vocabularies from small hand-written records and from generated ones, reads them back by
 * index, and compares names, items, scores and flags with plain vectors. Small helpers wrap
 * categories into a record and copy names and items out as strings for the comparison. The order
 * expected depends on the size: the position of each name's last entry in the small records,
 * sorted bytes in those above 64 entries.
 */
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
  for (size_t i = 0; i < vocabulary.categoryCount(); ++i)
    names.emplace_back(vocabulary.category(i).name());
  return names;
}

std::vector<std::string> itemsOf(OrderVocabulary::Category category) {
  std::vector<std::string> items;
  for (size_t i = 0; i < category.itemCount(); ++i)
    items.emplace_back(category.item(i));
  return items;
}

// Leaves scores and flags empty, so a vocabulary built from the result gets the defaults unless
// the caller sets them.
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
  // In the third case the last "a" stands at index 2, after "b" at index 1, so "b" comes first.
  // Names are compared exactly: "A", "a" and "a " stay three names.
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
      // A model of the rule: later assignments overwrite earlier ones, leaving the last entry's
      // items, and the map iterates in sorted order.
      std::map<std::string, std::vector<std::string>> last;
      for (const CategoryEntry& entry : cfg.Order.Categories)
        last[entry.Name] = entry.Items;
      const OrderVocabulary vocabulary(cfg);
      // Ends the test on a mismatch, since the loop below indexes the vocabulary by the map's
      // size.
      ASSERT_EQ(vocabulary.categoryCount(), last.size()) << entries;
      size_t i = 0;
      for (const auto& [name, items] : last) {
        EXPECT_EQ(vocabulary.category(i).name(), name) << entries << " at " << i;
        EXPECT_EQ(itemsOf(vocabulary.category(i)), items) << name;
        ++i;
      }
      // Here i equals the count, so this is the last name; with signed bytes 0xC3 would be -61 and
      // a "c..." name would stand last.
      EXPECT_EQ(vocabulary.category(i - 1).name().substr(0, 2), "\xc3\xa9");
    }
  }
}

TEST(OrderVocabulary, HoldsItsOwnCopyOfTheLastEntrysTexts) {
  // Texts of every length around the word size, empty ones and bytes of every value, so that
  // a block's offsets and padding are exercised.
  std::string allBytes;
  for (int b = 0; b < 256; ++b)
    allBytes.push_back(static_cast<char>(b));
  config cfg = withCategories({{"a", {"old"}},
                               {"b", {"", "1234567", "12345678", "123456789"}},
                               {"a", {allBytes, ""}},
                               {"", {}},
                               {"1234567", {"x"}}});
  cfg.Order.Scores = {-1};
  cfg.Order.Valids = {"", "是"};
  const OrderVocabulary vocabulary(cfg);
  cfg = config{};  // the vocabulary no longer needs the record
  // Copied after the record is overwritten, so its texts can come only from the first vocabulary.
  const OrderVocabulary copied = vocabulary;

  for (const OrderVocabulary* v : {&vocabulary, &copied}) {
    EXPECT_EQ(namesOf(*v), (std::vector<std::string>{"b", "a", "", "1234567"}));
    EXPECT_EQ(itemsOf(v->category(0)),
              (std::vector<std::string>{"", "1234567", "12345678", "123456789"}));
    EXPECT_EQ(itemsOf(v->category(1)), (std::vector<std::string>{allBytes, ""}));
    EXPECT_EQ(v->category(2).itemCount(), 0u);
    EXPECT_EQ(itemsOf(v->category(3)), std::vector<std::string>{"x"});
    // The single -1 shows that an explicit list replaces the default scores and is not added to
    // them.
    EXPECT_EQ(std::vector<int64_t>(v->scores().begin(), v->scores().end()),
              std::vector<int64_t>{-1});
    EXPECT_EQ(std::vector<std::string>(v->valids().begin(), v->valids().end()),
              (std::vector<std::string>{"", "是"}));
  }
}

TEST(OrderVocabulary, EmptyScoresAndFlagsGiveTheDefaults) {
  config empty;
  const OrderVocabulary defaults(empty);
  EXPECT_EQ(defaults.categoryCount(), 0u);
  EXPECT_EQ(std::vector<int64_t>(defaults.scores().begin(), defaults.scores().end()),
            (std::vector<int64_t>{80, 90, 100}));
  EXPECT_EQ(std::vector<std::string>(defaults.valids().begin(), defaults.valids().end()),
            (std::vector<std::string>{"Y", "N"}));
}

}  // namespace
}  // namespace op
