#pragma once
// Tagged JSON, the form TOML conformance suites compare: a table is an object (keys in document
// order), an array an array, and every other value {"type": T, "value": V} with V always a JSON
// string. T and V: "string" (the decoded text), "integer" (base 10), "float" (shortest
// round-trip decimal or exponent form, or inf, -inf, nan), "bool" (true/false), "datetime"
// (RFC 3339 with 'T' and 'Z' or ±HH:MM), "datetime-local", "date-local" (YYYY-MM-DD),
// "time-local" (HH:MM:SS[.fraction]); fractions keep the digits written, at most 9 (truncated).

#include <string>

#include "config/toml/document.h"

namespace op::toml {

// Appends the value (and everything below it) to out.
void appendTaggedJson(std::string& out, const Document& doc, ValueId value);
// The whole document, without a trailing line feed.
std::string taggedJson(const Document& doc);

}  // namespace op::toml
