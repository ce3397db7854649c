/*
 * Scans forward for a repeated name: with A, B, A, only indexes 1 and 2 count.
 */
#include "order/category_walk.h"

namespace op {

bool isLastOfName(std::span<const CategoryEntry> entries, size_t index) {
  const std::string& name = entries[index].Name;
  for (size_t later = index + 1; later < entries.size(); ++later) {
    if (entries[later].Name == name) return false;
  }
  return true;
}

}  // namespace op
