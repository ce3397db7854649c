/*
 * Checks which category lists findVocabularyProblem reports, and whether it says that there are no
 * categories or names the first one left empty.
 */
#include "order/vocabulary.h"

#include <gtest/gtest.h>

namespace op {
namespace {

TEST(FindVocabularyProblem, Table) {
  struct Case {
    std::vector<CategoryEntry> categories;
    bool problem;
    bool noCategories;
    std::string category;
  };
  // In the last row the second "b" entry fills that name again, so "a" is the one reported.
  const Case cases[] = {
      {{}, true, true, ""},
      {{{"a", {"x"}}}, false, false, ""},
      {{{"a", {}}}, true, false, "a"},
      {{{"", {}}}, true, false, ""},
      {{{"a", {}}, {"a", {"x"}}}, false, false, ""},  // the later entry decides
      {{{"a", {"x"}}, {"a", {}}}, true, false, "a"},  // ... also when it empties the name
      {{{"a", {"x"}}, {"b", {}}, {"c", {}}}, true, false, "b"},
      {{{"b", {}}, {"a", {}}, {"b", {"y"}}}, true, false, "a"},
  };
  for (const Case& c : cases) {
    config cfg;
    cfg.Order.Categories = c.categories;
    auto problem = findVocabularyProblem(cfg);
    ASSERT_EQ(problem.has_value(), c.problem) << c.categories.size();
    // Without a problem there is nothing to dereference below.
    if (!problem) continue;
    EXPECT_EQ(problem->noCategories, c.noCategories);
    EXPECT_EQ(problem->category, c.category);
  }
}

}  // namespace
}  // namespace op
