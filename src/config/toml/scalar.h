#pragma once
// parseScalar: one number or date-time literal as the parser cut it out of the text (a run of
// digits, letters and "_.:+-", a space inside a date-time included). Integers in decimal, 0x, 0o
// and 0b forms, floats (inf and nan too), offset and local date-times, local dates and local
// times, each checked against TOML 1.0.0 (no leading zeros, '_' only between digits, seconds
// required, real calendar dates). Fails with the message alone, without "toml: line ...".

#include <string_view>

#include "common/error.h"
#include "config/toml/document.h"

namespace op::toml {

struct Scalar {
  ValueType type = ValueType::Integer;
  int64_t integer = 0;
  double floating = 0;
  DateTime dateTime;
};

Result<Scalar> parseScalar(std::string_view token);

}  // namespace op::toml
