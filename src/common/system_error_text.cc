/*
 * Turns an errno value into the C library's reason text, lowering the first letter unless the
 * second is a capital too.
 */
#include "common/system_error_text.h"

#include <cstring>

namespace op {

std::string systemErrorText(int errnum) {
  std::string text = std::strerror(errnum);
  const bool capital = !text.empty() && text[0] >= 'A' && text[0] <= 'Z';
  const bool abbreviation = text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z';
  if (capital && !abbreviation) text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace op
