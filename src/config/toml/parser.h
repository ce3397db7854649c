#pragma once
// parseDocument: raw file bytes to a Document. Runs checkEncoding first, then parses the whole
// text as TOML 1.0.0 in one pass, enforcing every rule of the standard (keys and tables defined
// once, dotted keys and headers that extend only what they may, closed inline tables, static
// arrays, integer range). Fails with "toml: line %d (last key %q): <message>", or
// "toml: line %d: <message>" when no key is known; the last key is the current table path
// followed by the key of the statement being read (for a table header: its path without the
// last part).
// The Document refers into bytes: bytes must outlive it. Documents of 2 GiB or more are refused.

#include <string_view>

#include "common/error.h"
#include "config/toml/document.h"

namespace op::toml {

Result<Document> parseDocument(std::string_view bytes);

}  // namespace op::toml
