// The letter and printable classes behind error texts, at the edges of their ranges.

#include "config/toml/unicode_class.h"

#include <gtest/gtest.h>

namespace op::toml {
namespace {

TEST(UnicodeClass, LettersOfEveryScriptButNoDigitsOrMarks) {
  // U+00AA is a letter without case, and U+20000 lies above U+FFFF, so a 16-bit lookup would miss
  // it.
  for (char32_t c : {U'a', U'Z', U'\u00AA', U'\u00E9', U'\u03A3', U'\u0416', U'\u05D0', U'\u3042',
                     U'\u4E66', U'\uAC00', U'\U00020000'}) {
    // The cast makes a failure print the code point in hex; C++20 deletes stream output of
    // char32_t.
    EXPECT_TRUE(isUnicodeLetter(c)) << std::hex << static_cast<uint32_t>(c);
  }
  // U+0301 is a combining mark, U+0660 a non-ASCII digit and U+0378 unassigned.
  for (char32_t c : {U'0', U'_', U'-', U' ', U'\u00B7', U'\u0301', U'\u0660', U'\u3000', U'\u3001',
                     U'\U0001F600', U'\u0378'}) {
    EXPECT_FALSE(isUnicodeLetter(c)) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(UnicodeClass, PrintableIsGraphicOrTheAsciiSpace) {
  for (char32_t c : {U' ', U'~', U'\u00A1', U'\u00E9', U'\u0301', U'\u4E66', U'\uFF01',
                     U'\U0001F600', U'\U00020000'}) {
    EXPECT_TRUE(isPrintable(c)) << std::hex << static_cast<uint32_t>(c);
  }
  // Spaces other than U+0020 fail, as do format characters such as U+00AD, private use and
  // unassigned code points.
  for (char32_t c :
       {U'\t', U'\x7f', U'\u0085', U'\u00A0', U'\u00AD', U'\u0378', U'\u2007', U'\u200B', U'\u2028',
        U'\u3000', U'\uE000', U'\uFEFF', U'\U000E0001', U'\U0010FFFF'}) {
    EXPECT_FALSE(isPrintable(c)) << std::hex << static_cast<uint32_t>(c);
  }
}

}  // namespace
}  // namespace op::toml
