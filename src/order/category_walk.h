#pragma once
// The distinct category names of a vocabulary, found without building a map: a name counts
// through the last entry that bears it (the one whose items it offers). Internal to op_order.

#include <cstddef>
#include <span>

#include "config/config.h"

namespace op {

// True when no later entry of `entries` than `index` has the same name.
bool isLastOfName(std::span<const CategoryEntry> entries, size_t index);

}  // namespace op
