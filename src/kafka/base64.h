#pragma once
// Base64 (RFC 4648, standard alphabet, with padding) for SCRAM's attributes. decodeBase64
// accepts only the canonical form: length a multiple of four, padding only at the end, no
// blanks; nullopt for anything else.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace op::kafka {

std::string encodeBase64(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text);

}  // namespace op::kafka
