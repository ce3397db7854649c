#pragma once
// findVocabularyProblem: whether the record's vocabulary can give an order line, which needs at
// least one category entry and, for every distinct category name, a non-empty item list in the
// last entry that bears the name. Returns nothing when it can; otherwise the first fault: no
// categories at all, or the first name (in file order of the deciding entries) whose item list
// is empty. Pure; the view refers into `cfg`.

#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"

namespace op {

struct VocabularyProblem {
  bool noCategories = false;
  std::string_view category;  // the name at fault when noCategories is false
};

std::optional<VocabularyProblem> findVocabularyProblem(const config& cfg);

// The producer's log message for the problem: "无法生成订单: 配置中没有商品类别" or
// "无法生成订单: 类别“<name>”没有商品".
std::string vocabularyProblemMessage(const VocabularyProblem& problem);

}  // namespace op
