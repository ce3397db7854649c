#pragma once
// Texts as TOML error messages print them (the %q form): quoteEscapingUnprintable puts a text in
// double quotes with backslash escapes for '"', '\' and characters that do not print
// (isPrintable), keeping every printable character, non-ASCII ones included, as UTF-8; quoteChar
// puts one character in single quotes the same way (a line feed prints as '\n'); keyPath joins
// key parts with '.', quoting a part that is not a bare key (letters, digits, '_' and '-').

#include <string>
#include <string_view>
#include <vector>

namespace op::toml {

std::string quoteEscapingUnprintable(std::string_view text);
std::string quoteChar(char32_t c);
std::string keyPath(const std::vector<std::string_view>& parts);

// Decodes the UTF-8 character at text[at] (valid UTF-8 assumed) and returns it; sets length.
char32_t decodeUtf8(std::string_view text, size_t at, size_t& length);
// Appends c in UTF-8.
void appendUtf8(std::string& out, char32_t c);

}  // namespace op::toml
