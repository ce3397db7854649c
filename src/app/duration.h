#pragma once
// Duration texts: the form in which the send interval is written ("1s", "500ms", "1h30m",
// "-1.5µs", "0"). A duration is a signed 64-bit count of nanoseconds.
//
// parseDuration accepts an optional sign, then "0" alone or one or more groups of a decimal
// number (digits with an optional fraction, at least one digit on one side of the point)
// directly followed by a unit: ns, us, µs (micro sign), μs (Greek mu), ms, s, m, h. The value
// must fit int64 nanoseconds (exactly -2^63 is accepted); fraction digits past what 64 bits
// carry are ignored. On failure the error text names the fault and ends with the input in
// double quotes ("\"" and "\\" escaped, control and non-ASCII bytes as \xHH):
//   invalid duration "<input>"
//   missing unit in duration "<input>"
//   unknown unit "<unit>" in duration "<input>"
//
// formatDuration prints "0s"; below one second the largest of ns, µs, ms with a non-zero whole
// part and a fraction without trailing zeros ("1.5µs", "500ms"); from one second on hours,
// minutes and seconds ("1m30s", "2m0s", "25h0m0s", "1.5s"). Negative values get a leading "-".
// Both functions are pure and thread-safe.

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"

namespace op {

Result<std::chrono::nanoseconds> parseDuration(std::string_view text);

std::string formatDuration(std::chrono::nanoseconds duration);

// `text` in double quotes with the escaping described above: every control or non-ASCII byte as
// \xHH, so a text of any bytes prints as ASCII.
std::string quoteEscapingNonAscii(std::string_view text);

}  // namespace op
