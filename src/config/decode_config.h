#pragma once
// decodeConfig: the whole road from file bytes to the record. Checks the encoding, parses the
// whole TOML 1.0.0 document, then maps its tables onto the record. Fails with a text that starts
// with "toml: ". Takes the raw bytes (byte order marks included).

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "common/error.h"
#include "config/config.h"

namespace op {

Result<config> decodeConfig(std::string_view bytes);

// One key that the mapping met: its path as the file spells it (the key last), the line on which
// its value is given, the destination key that it fills (empty when it matches nothing and is
// passed over with its whole value) and the destination keys of its table in field order.
// The views are valid during the call only.
struct KeyVisit {
  std::span<const std::string_view> path;
  uint32_t line;
  std::string_view destination;
  std::span<const std::string_view> destinations;
};
using KeyVisitor = std::function<void(const KeyVisit&)>;

// The same, telling `visitor` about each key of each table that is matched onto the record, in
// the order of the mapping; keys inside a passed-over value are not visited. The mapping stops at
// the first type error, so the keys after it are not visited either.
Result<config> decodeConfig(std::string_view bytes, const KeyVisitor& visitor);

}  // namespace op
