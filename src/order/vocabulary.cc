/*
 * Finds the first reason why the configured categories cannot give an order line and words it for
 * the log.
 */
#include "order/vocabulary.h"

#include "order/category_walk.h"

namespace op {

std::optional<VocabularyProblem> findVocabularyProblem(const config& cfg) {
  const auto& entries = cfg.Order.Categories;
  if (entries.empty()) return VocabularyProblem{.noCategories = true, .category = {}};
  for (size_t i = 0; i < entries.size(); ++i) {
    // An empty A followed by a filled A passes, because only the last entry of a name decides.
    if (entries[i].Items.empty() && isLastOfName(entries, i)) {
      return VocabularyProblem{.noCategories = false, .category = entries[i].Name};
    }
  }
  return std::nullopt;
}

std::string vocabularyProblemMessage(const VocabularyProblem& problem) {
  if (problem.noCategories) return "无法生成订单: 配置中没有商品类别";
  return "无法生成订单: 类别“" + std::string(problem.category) + "”没有商品";
}

}  // namespace op
