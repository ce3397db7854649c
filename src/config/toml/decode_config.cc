#include "config/toml/decode_config.h"

namespace op::toml {

// Placeholder until the decoder lands: refuses every document.
Result<config> decodeConfig(std::string_view) { return fail("toml: decoder not built yet"); }

}  // namespace op::toml
