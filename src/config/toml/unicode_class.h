#pragma once
// Two Unicode character classes that error texts need, from the general categories of the
// Unicode 14.0 character database:
//   isUnicodeLetter: categories Lu, Ll, Lt, Lm, Lo (a value that starts with a letter is
//     printed as its whole run of letters);
//   isPrintable: letters, marks, numbers, punctuation, symbols and the ASCII space; everything
//     else (other spaces, line and paragraph separators, controls, format characters,
//     surrogates, private use, unassigned code points) is written as an escape when quoted.
// Pure functions, thread-safe.

namespace op::toml {

bool isUnicodeLetter(char32_t c);
bool isPrintable(char32_t c);

}  // namespace op::toml
