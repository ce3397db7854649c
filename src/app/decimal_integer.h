#pragma once
// parseDecimalInteger: reads a decimal integer text, the form of KAFKA_RETRY_MAX and
// KAFKA_RETRY_BACKOFF_MS: an optional "+" or "-" and one or more ASCII digits (leading zeros
// allowed), nothing else, within int64. Anything else, the empty text included, gives nothing.
// Pure.

#include <cstdint>
#include <optional>
#include <string_view>

namespace op {

std::optional<int64_t> parseDecimalInteger(std::string_view text);

}  // namespace op
