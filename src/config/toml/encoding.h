#pragma once
// checkEncoding: the checks a TOML file passes before it is parsed. Skips a UTF-8 (EF BB BF) or
// UTF-16 (FF FE, FE FF) byte order mark at the very start, refuses a NUL among the first six
// bytes after it (a UTF-16 text), then refuses anywhere invalid UTF-8, control characters
// (0x00-0x08, 0x0b, 0x0c, 0x0e-0x1f, 0x7f) and a carriage return not followed by a line feed.
// Returns the text after the byte order mark (a view into bytes), or the error text with the
// line of the fault: "toml: line %d: <message>".

#include <string_view>

#include "common/error.h"

namespace op::toml {

Result<std::string_view> checkEncoding(std::string_view bytes);

}  // namespace op::toml
