#pragma once
// decimal: the decimal text of an integer, written into a caller's buffer so that hot paths (the
// order line, the log line) allocate nothing. The view lives as long as the buffer. Pure.

#include <charconv>
#include <cstdint>
#include <string_view>

namespace op {

// Holds the decimal text of every int64 ("-9223372036854775808" is 20 characters).
using DecimalBuffer = char[24];

inline std::string_view decimal(DecimalBuffer& buffer, int64_t value) {
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;  // the buffer holds every int64
  return std::string_view(buffer, static_cast<size_t>(end - buffer));
}

}  // namespace op
