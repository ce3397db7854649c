#pragma once
// decodeConfig: the whole road from file bytes to the record. Checks the encoding, parses the
// whole TOML 1.0.0 document, then maps its tables onto the record. Fails with a text that starts
// with "toml: ". Takes the raw bytes (byte order marks included).

#include <string_view>

#include "common/error.h"
#include "config/config.h"

namespace op::toml {

Result<config> decodeConfig(std::string_view bytes);

}  // namespace op::toml
