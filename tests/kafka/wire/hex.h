#pragma once
// Hex helpers for golden-byte tests: fixtures are written as the hex dumps they come from.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace op::kafka::wire::testing {

// Bytes of a hex text; blanks and line breaks are ignored. Aborts the test binary on a
// malformed fixture (odd digit count or a non-hex character).
std::vector<uint8_t> fromHex(std::string_view hex);
// Lower-case hex of `bytes`, no separators.
std::string toHex(std::span<const uint8_t> bytes);

}  // namespace op::kafka::wire::testing
