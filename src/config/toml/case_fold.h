#pragma once
// Unicode simple case folding (the C and S mappings): simpleFold maps a code point to its folded
// form (most capitals to their small letters; Cherokee small letters to capitals), or returns it
// unchanged. equalFold compares two UTF-8 texts code point by code point after folding; invalid
// UTF-8 bytes compare as themselves. Pure functions, thread-safe.

#include <string_view>

namespace op::toml {

char32_t simpleFold(char32_t c);
bool equalFold(std::string_view a, std::string_view b);

}  // namespace op::toml
