// parseDocument: TOML 1.0.0 documents to the document model (shown as tagged JSON), and the
// documents the standard forbids, with the error text, line and last key.

#include <gtest/gtest.h>

#include <string>

#include "config/toml/parser.h"
#include "toml2json/tagged_json.h"

namespace op::toml {
namespace {

// Holds parseDocument to exact results, mostly through tables of cases. A valid document is
// rendered by taggedJson and compared as text with JSON assembled from tagged and integer; an
// invalid one must give exactly the expected error, which also fixes the line number and the key
// path. The plain tests at the end build texts too large or too numerous for a table: deep
// nesting, encoding faults at shifting offsets and a table of 20000 keys. The value given to
// tagged is inserted as it stands, so callers must pass it already escaped for JSON.
std::string tagged(const char* type, const char* value) {
  return std::string("{\"type\":\"") + type + "\",\"value\":\"" + value + "\"}";
}
// Takes the number as text in the plain decimal form the writer produces, whatever base or
// underscores the document used.
std::string integer(const char* v) {
  return tagged("integer", v);
}

// The name becomes part of the gtest test name, so it must be unique within its instantiation and
// consist of letters and digits. The document is built from a C string literal and would end at an
// embedded NUL.
struct ValidCase {
  const char* name;
  std::string document;
  std::string json;
};

// The Values and Tables instantiations both feed this fixture, so the single TEST_P below runs for
// the cases of both.
class ParseValid : public testing::TestWithParam<ValidCase> {};

TEST_P(ParseValid, BuildsTheDocument) {
  auto doc = parseDocument(GetParam().document);
  ASSERT_TRUE(doc.has_value()) << doc.error().text;
  // This is a comparison of text, not of JSON values: spacing and key order count. Keys are
  // expected in the order in which they first appear, so in "[a.b.c]", "[a]", "x = 1" the child b
  // comes before x.
  EXPECT_EQ(taggedJson(*doc), GetParam().json);
}

// Values are expected in normal form: 0o755 is 7*64 + 5*8 + 5 = 493, integer -0 becomes 0 while
// float -0.0 keeps its sign, and 1e-400 underflows to 0 without an error. A tenth fractional digit
// of a second is cut off, and a space or t before the time becomes T. In multi-line strings the
// first newline is dropped, \r\n becomes \n, and a backslash at a line end swallows the following
// whitespace. Five closing quotes mean two quotes of content and then the delimiter.
INSTANTIATE_TEST_SUITE_P(
    Values, ParseValid,
    testing::Values(
        ValidCase{"Integers", "a = [0, +7, -7, 1_000, 0xDEAD_beef, 0o755, 0b1101, -0]",
                  "{\"a\":[" + integer("0") + "," + integer("7") + "," + integer("-7") + "," +
                      integer("1000") + "," + integer("3735928559") + "," + integer("493") + "," +
                      integer("13") + "," + integer("0") + "]}"},
        ValidCase{"Floats", "a = [1.5, -0.0, 5E-3, 1e+2, 1_0.2_5, 1e06, inf, -inf, +nan, 1e-400]",
                  "{\"a\":[" + tagged("float", "1.5") + "," + tagged("float", "-0") + "," +
                      tagged("float", "0.005") + "," + tagged("float", "100") + "," +
                      tagged("float", "10.25") + "," + tagged("float", "1e+06") + "," +
                      tagged("float", "inf") + "," + tagged("float", "-inf") + "," +
                      tagged("float", "nan") + "," + tagged("float", "0") + "]}"},
        ValidCase{"Booleans", "t = true\nf = false # comment",
                  "{\"t\":" + tagged("bool", "true") + ",\"f\":" + tagged("bool", "false") + "}"},
        ValidCase{"DateTimes",
                  "a = [1979-05-27T07:32:00Z, 1979-05-27 00:32:00.999999-07:00, "
                  "1979-05-27t07:32:00+05:30, 2000-02-29T23:59:59.1234567891, 1979-05-27, "
                  "07:32:00, 00:32:00.5]",
                  "{\"a\":[" + tagged("datetime", "1979-05-27T07:32:00Z") + "," +
                      tagged("datetime", "1979-05-27T00:32:00.999999-07:00") + "," +
                      tagged("datetime", "1979-05-27T07:32:00+05:30") + "," +
                      tagged("datetime-local", "2000-02-29T23:59:59.123456789") + "," +
                      tagged("date-local", "1979-05-27") + "," + tagged("time-local", "07:32:00") +
                      "," + tagged("time-local", "00:32:00.5") + "]}"},
        ValidCase{"DateThenComment", "d = 1979-05-27 # a date alone",
                  "{\"d\":" + tagged("date-local", "1979-05-27") + "}"},
        ValidCase{"BasicStringEscapes", R"(s = "q\" b\\ \b\f\n\r\t \u00E9 \U0001F600")",
                  "{\"s\":" + tagged("string", "q\\\" b\\\\ \\b\\f\\n\\r\\t é 😀") + "}"},
        ValidCase{
            "MultiLineBasic",
            "s = \"\"\"\nline one\r\nline \\\n\n   two \"\" \\\"\"\" end\"\"\"\"\"",
            "{\"s\":" + tagged("string", "line one\\nline two \\\"\\\" \\\"\\\"\\\" end\\\"\\\"") +
                "}"},
        ValidCase{"MultiLineLiteral", "s = '''\n\\no 'escapes' here\r\n'''''",
                  "{\"s\":" + tagged("string", "\\\\no 'escapes' here\\n''") + "}"},
        ValidCase{
            "KeyForms",
            "\"\" = 1\n1234 = 2\ntrue = 3\n\"a.b\" = 4\n'c d' = 5\n e . f = 6\n\"\\u0067\" = 7",
            "{\"\":" + integer("1") + ",\"1234\":" + integer("2") + ",\"true\":" + integer("3") +
                ",\"a.b\":" + integer("4") + ",\"c d\":" + integer("5") +
                ",\"e\":{\"f\":" + integer("6") + "},\"g\":" + integer("7") + "}"},
        ValidCase{"ArraysSpanLinesWithComments", "a = [ # open\n  1, # one\n\n  [2, 3],\n]",
                  "{\"a\":[" + integer("1") + ",[" + integer("2") + "," + integer("3") + "]]}"},
        ValidCase{"InlineTables", "t = { a = 1, b.c = [], d = { } }",
                  "{\"t\":{\"a\":" + integer("1") + ",\"b\":{\"c\":[]},\"d\":{}}}"}),
    [](const testing::TestParamInfo<ValidCase>& info) { return info.param.name; });

// A table that exists only because a longer header implied it may still be opened once by its own
// header or extended by dotted keys; [a.b.c] followed by [a] is the basic case. A header may also
// add a new table below one made by dotted keys. Under an array of tables, [a.b] and [[a.c]]
// attach to the latest element: in ArrayOfTablesWithSubTables b and c belong to the first element,
// and the second [[ a ]] starts one that holds only x = 3.
INSTANTIATE_TEST_SUITE_P(
    Tables, ParseValid,
    testing::Values(ValidCase{"SuperTableDefinedAfterItsChild", "[a.b.c]\n[a]\nx = 1",
                              "{\"a\":{\"b\":{\"c\":{}},\"x\":" + integer("1") + "}}"},
                    ValidCase{"DottedKeysExtendANamedTable", "[a.b.c]\n[a]\nb.d = 1",
                              "{\"a\":{\"b\":{\"c\":{},\"d\":" + integer("1") + "}}}"},
                    ValidCase{"HeaderBelowDottedTable", "a.b = 1\n[a.c]\n[ a . c . d ]",
                              "{\"a\":{\"b\":" + integer("1") + ",\"c\":{\"d\":{}}}}"},
                    ValidCase{"DottedKeysExtendEachOther", "a.b.c = 1\na.b.d = 2\na.e = 3",
                              "{\"a\":{\"b\":{\"c\":" + integer("1") + ",\"d\":" + integer("2") +
                                  "},\"e\":" + integer("3") + "}}"},
                    ValidCase{"ArrayOfTablesWithSubTables",
                              "[[a]]\nx = 1\n[a.b]\ny = 2\n[[a.c]]\n[[ a ]] # again\nx = 3",
                              "{\"a\":[{\"x\":" + integer("1") + ",\"b\":{\"y\":" + integer("2") +
                                  "},\"c\":[{}]},{\"x\":" + integer("3") + "}]}"},
                    ValidCase{"ImplicitParentOfArrayOfTables", "[[a.b]]\n[[a.b]]\n[a]\nz = 1",
                              "{\"a\":{\"b\":[{},{}],\"z\":" + integer("1") + "}}"}),
    [](const testing::TestParamInfo<ValidCase>& info) { return info.param.name; });

// The error is the complete text, prefix included, so a change in wording, line counting or key
// quoting shows up as a failed case.
struct InvalidCase {
  const char* name;
  std::string document;
  std::string error;
};

// Separate from ParseValid because the parameter type differs, and because a TEST_P runs for the
// cases of each instantiation of its fixture.
class ParseInvalid : public testing::TestWithParam<InvalidCase> {};

TEST_P(ParseInvalid, FailsWithTheText) {
  auto doc = parseDocument(GetParam().document);
  // A document that parses against expectation is printed, as the case name alone does not show
  // its text.
  ASSERT_FALSE(doc.has_value()) << "parsed: " << GetParam().document;
  EXPECT_EQ(doc.error().text, GetParam().error);
}

// The texts carry two paths. "Key" names what was already defined, and "last key" how far the
// parser had got. For an assignment that is the whole key: a.c = 2 after a = {b = 1} reports last
// key a.c and Key a. For a header it is the parts before the last, so [a.b] reports a, and [a]
// reports no last key. Parts that are not bare keys are shown in quotes, as in "a b".c."d.e".
// HeaderForDottedTable and DottedKeyIntoHeaderTable are the refused counterparts of cases accepted
// in the Tables suite.
INSTANTIATE_TEST_SUITE_P(
    DefinitionRules, ParseInvalid,
    testing::Values(
        InvalidCase{"DottedKeyIntoInlineTable", "a = {b = 1}\na.c = 2",
                    "toml: line 2 (last key \"a.c\"): Key 'a' has already been defined."},
        InvalidCase{"HeaderForInlineTable", "a = {b = 1}\n[a]",
                    "toml: line 2: Key 'a' has already been defined."},
        InvalidCase{"HeaderBelowInlineTable", "a = {}\n[a.b]",
                    "toml: line 2 (last key \"a\"): Key 'a' has already been defined."},
        InvalidCase{"AppendToStaticArray", "a = [1]\n[[a]]",
                    "toml: line 2: Key 'a' has already been defined."},
        InvalidCase{"TableOverArrayOfTables", "[[a]]\n[a]",
                    "toml: line 2: Key 'a' has already been defined."},
        InvalidCase{"ArrayOfTablesOverTable", "[a]\n[[a]]",
                    "toml: line 2: Key 'a' has already been defined."},
        InvalidCase{"HeaderForDottedTable", "[a]\nb.c = 1\n[a.b]",
                    "toml: line 3 (last key \"a\"): Key 'a.b' has already been defined."},
        InvalidCase{"DottedKeyIntoHeaderTable", "[a.b]\n[a]\nb.c = 1",
                    "toml: line 3 (last key \"a.b.c\"): Key 'a.b' has already been defined."},
        InvalidCase{"DottedKeyThroughValue", "a = 1\na.b = 2",
                    "toml: line 2 (last key \"a.b\"): Key 'a' has already been defined."},
        InvalidCase{"DottedKeyOverTable", "a.b = 1\na.b.c = 2",
                    "toml: line 2 (last key \"a.b.c\"): Key 'a.b' has already been defined."},
        InvalidCase{"HeaderThroughValue", "a = 1\n[a.b]",
                    "toml: line 2 (last key \"a\"): Key 'a' has already been defined."},
        InvalidCase{"KeyTwiceInInlineTable", "t = {b = 1, b = 2}",
                    "toml: line 1 (last key \"t.b\"): Key 't.b' has already been defined."},
        InvalidCase{"KeyTwiceAcrossInlineArrays", "a = [1]\na = [2]",
                    "toml: line 2 (last key \"a\"): Key 'a' has already been defined."},
        InvalidCase{"QuotedAndBareKeysAreOne", "[t]\n\"k\" = 1\nk = 2",
                    "toml: line 3 (last key \"t.k\"): Key 't.k' has already been defined."},
        InvalidCase{
            "QuotedPartsInPaths", "[\"a b\".c]\n\"d.e\" = 1\n\"d.e\" = 2",
            "toml: line 3 (last key \"\\\"a b\\\".c.\\\"d.e\\\"\"): Key '\"a b\".c.\"d.e\"' "
            "has already been defined."}),
    [](const testing::TestParamInfo<InvalidCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Syntax, ParseInvalid,
    testing::Values(
        InvalidCase{"InlineTableTrailingComma", "t = {a = 1,}",
                    "toml: line 1 (last key \"t\"): trailing comma not allowed in inline tables"},
        InvalidCase{"InlineTableNewlineBeforeClose", "t = {a = 1\n}",
                    "toml: line 1 (last key \"t.a\"): newlines not allowed within inline tables"},
        InvalidCase{"InlineTableNewlineAfterOpen", "t = {\na = 1}",
                    "toml: line 1 (last key \"t\"): newlines not allowed within inline tables"},
        InvalidCase{"InlineTableNewlineAfterEquals", "t = {a =\n1}",
                    "toml: line 1 (last key \"t.a\"): newlines not allowed within inline tables"},
        InvalidCase{"InlineTableComment", "t = {a = 1 # no\n}",
                    "toml: line 1 (last key \"t.a\"): newlines not allowed within inline tables"},
        InvalidCase{"EscapeE", "s = \"\\e\"",
                    "toml: line 1 (last key \"s\"): invalid escape character 'e'; the escapes are "
                    "\\b \\t \\n \\f \\r \\\" \\\\ \\uXXXX \\UXXXXXXXX"},
        InvalidCase{"EscapeHexByte", "s = \"\"\"\n\\x41\"\"\"",
                    "toml: line 2 (last key \"s\"): invalid escape character 'x'; the escapes are "
                    "\\b \\t \\n \\f \\r \\\" \\\\ \\uXXXX \\UXXXXXXXX"},
        InvalidCase{"EscapeSurrogate", "s = \"\\uD800\"",
                    "toml: line 1 (last key \"s\"): invalid unicode escape: \"\\\\uD800\" is not a "
                    "Unicode scalar value"},
        InvalidCase{"EscapeShort", "s = \"\\u12\"",
                    "toml: line 1 (last key \"s\"): invalid unicode escape: \\u needs 4 "
                    "hexadecimal digits"},
        InvalidCase{"TimeWithoutSeconds", "t = 07:32",
                    "toml: line 1 (last key \"t\"): invalid time \"07:32\": seconds are required "
                    "(HH:MM:SS)"},
        InvalidCase{"DateTimeWithoutSeconds", "t = 1979-05-27 07:32Z",
                    "toml: line 1 (last key \"t\"): invalid date-time \"1979-05-27 07:32Z\": "
                    "seconds are required (HH:MM:SS)"},
        InvalidCase{"NoSuchDay", "d = 2021-02-29",
                    "toml: line 1 (last key \"d\"): invalid date \"2021-02-29\": no such day"},
        InvalidCase{"HourOutOfRange", "d = 1979-05-27T24:00:00",
                    "toml: line 1 (last key \"d\"): invalid date-time \"1979-05-27T24:00:00\": "
                    "time out of range"},
        InvalidCase{"LeadingZero", "n = 012",
                    "toml: line 1 (last key \"n\"): invalid number \"012\": leading zeros are not "
                    "allowed"},
        InvalidCase{"TrailingUnderscore", "n = 1_",
                    "toml: line 1 (last key \"n\"): invalid number \"1_\": '_' must stand between "
                    "digits"},
        InvalidCase{"BareFraction", "n = 1.",
                    "toml: line 1 (last key \"n\"): invalid float \"1.\": a digit must follow the "
                    "decimal point"},
        InvalidCase{
            "SignedHex", "n = +0x1",
            "toml: line 1 (last key \"n\"): invalid integer \"+0x1\": a sign is not allowed "
            "with a 0x, 0o or 0b prefix"},
        InvalidCase{"WordInAnotherScript", "name = 图书 # unquoted",
                    "toml: line 1 (last key \"name\"): expected value but found \"图书\" "
                    "instead"},
        InvalidCase{"NonPrintableCharacterEscaped", "x = \u00a0",
                    "toml: line 1 (last key \"x\"): expected value but found '\\u00a0' instead"},
        InvalidCase{"NonPrintableInTheKeyPath", "\"a\u3000b\" = ?",
                    "toml: line 1 (last key \"\\\"a\\\\u3000b\\\"\"): expected value but "
                    "found '?' instead"},
        InvalidCase{"CapitalisedBoolean", "b = True",
                    "toml: line 1 (last key \"b\"): expected value but found \"True\" instead"},
        InvalidCase{
            "ValueThenJunk", "a = 1 2",
            "toml: line 1 (last key \"a\"): expected a newline or a comment after the value "
            "but found '2' instead"},
        InvalidCase{"HeaderThenJunk", "[a] b = 1",
                    "toml: line 1 (last key \"a\"): expected a newline or a comment after the "
                    "table header but found 'b' instead"},
        InvalidCase{"UnclosedHeader", "[a.b\n",
                    "toml: line 1 (last key \"a\"): expected ']' to close the table header but "
                    "found '\\n' instead"},
        InvalidCase{"UnclosedArrayOfTablesHeader", "[[a]\n",
                    "toml: line 1: expected ']]' to close the array of tables header but found "
                    "']' instead"},
        InvalidCase{"EmptyHeader", "[]", "toml: line 1: expected a key but found ']' instead"},
        InvalidCase{"KeyWithoutValue", "[t]\nkey\n",
                    "toml: line 2 (last key \"t.key\"): expected '=' after the key but found '\\n' "
                    "instead"},
        InvalidCase{"MultiLineKey", "\"\"\"k\"\"\" = 1",
                    "toml: line 1: multi-line strings cannot be used as keys"},
        InvalidCase{"UnterminatedMultiLine", "s = \"\"\"\nabc\n",
                    "toml: line 3 (last key \"s\"): unterminated multi-line string: expected "
                    "'\"\"\"'"},
        InvalidCase{"ArrayWithoutComma", "a = [1\n 2]",
                    "toml: line 2 (last key \"a\"): expected ',' or ']' after an array element but "
                    "found '2' instead"},
        InvalidCase{"ArrayDoubleComma", "a = [1,,2]",
                    "toml: line 1 (last key \"a\"): expected value but found ',' instead"},
        InvalidCase{"UnterminatedArray", "a = [1,\n",
                    "toml: line 2 (last key \"a\"): unterminated array: expected ']'"},
        InvalidCase{"ValueAtEndOfFile", "a =",
                    "toml: line 1 (last key \"a\"): expected value but found end of file instead"}),
    [](const testing::TestParamInfo<InvalidCase>& info) { return info.param.name; });

TEST(ParseDocument, RefusesNestingDeeperThanTheLimit) {
  // The brackets are never closed, so the expected text shows that the parser stops at its depth
  // limit and does not run on to the end, where it would report an unterminated array. A parser
  // that recursed for each bracket without a limit could exhaust the stack here.
  std::string deep = "a = " + std::string(100000, '[');
  auto doc = parseDocument(deep);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().text,
            "toml: line 1 (last key \"a\"): arrays and inline tables are nested too deeply");
  // Two hundred levels must still parse. Together with the case above, this allows the limit to
  // change as long as it accepts 200 and refuses 100000.
  std::string fine = "a = " + std::string(200, '[') + std::string(200, ']');
  EXPECT_TRUE(parseDocument(fine).has_value());
}

TEST(ParseDocument, TablesNestAsDeepAsTheDocumentGoes) {
  // Dotted keys and headers have no nesting limit; the parser and the tagged JSON writer must
  // not recurse once per level.
  constexpr int kLevels = 300000;
  // The loop starts at 1 because the first part is already there, which gives 300000 parts joined
  // by 299999 dots.
  std::string key = "a";
  for (int i = 1; i < kLevels; ++i)
    key += ".a";
  // The same path is tried as a dotted key holding an integer and as a table header, since both
  // can build deep tables. The document is destroyed at the end of each round, so its destruction
  // has to cope with this depth as well.
  for (const std::string& text : {key + " = 1\n", "[" + key + "]\n"}) {
    auto doc = parseDocument(text);
    ASSERT_TRUE(doc.has_value()) << doc.error().text;
    std::string json = taggedJson(*doc);
    // Only close is filled here, with one brace per level; open starts empty and grows in the
    // loop.
    std::string open, close(kLevels, '}');
    for (int i = 0; i < kLevels; ++i)
      open += "{\"a\":";
    // The header form ends in an empty table and the key form in the integer 1. With a single
    // level the results would be {"a":{}} and {"a": followed by the tagged 1 and one closing
    // brace.
    std::string leaf = text[0] == '[' ? "{}" : integer("1");
    EXPECT_EQ(json, open + leaf + close);
  }
}

TEST(ParseDocument, EncodingFaultsFoundAtEveryPositionOfALongText) {
  // The checks read plain ASCII eight bytes at a time: a fault at any offset inside such a run,
  // after any number of lines, tabs included, is still found, with its line.
  struct Fault {
    std::string bytes;
    // Holds only the part after the line prefix, because the line number depends on how many lines
    // stand before the fault.
    std::string message;
  };
  // The carriage return is a fault because a space follows it instead of a newline. The byte 0xc3
  // opens a two-byte sequence that the parenthesis does not continue, and the message names that
  // opening byte.
  const Fault faults[] = {
      {"\x01", "TOML files cannot contain control characters: '0x01'"},
      {"\x1f", "TOML files cannot contain control characters: '0x1f'"},
      {"\x7f", "TOML files cannot contain control characters: '0x7f'"},
      {"\r ", "TOML files cannot contain control characters: '0x0d'"},
      {"\x80", "invalid UTF-8 byte: 0x80"},
      {"\xc3(", "invalid UTF-8 byte: 0xc3"},
  };
  // Besides testing the line count, the prefixes move the fault in memory: each prefix line is 19
  // bytes long, which is not a multiple of eight.
  for (int lines : {0, 1, 9}) {
    std::string prefix;
    for (int i = 0; i < lines; ++i)
      prefix += "k" + std::to_string(i) + " =\t\"a b c d e f\"\n";
    // Seventeen offsets cover two full eight-byte words and one byte more, so the fault falls on
    // each position within a word whatever the prefix length.
    for (size_t offset = 0; offset < 17; ++offset) {
      for (const Fault& fault : faults) {
        // The fault is placed in a comment, where the grammar has no objection to the surrounding
        // text, so only the encoding check can refuse the document. The tail keeps it from being
        // the last thing read.
        std::string text = prefix + "# " + std::string(offset, 'x') + fault.bytes + " tail\n";
        auto doc = parseDocument(text);
        ASSERT_FALSE(doc.has_value()) << text;
        EXPECT_EQ(doc.error().text,
                  "toml: line " + std::to_string(lines + 1) + ": " + fault.message)
            << "offset " << offset;
      }
    }
    // The same prefix with a clean comment must parse, tab included, which guards against a check
    // that refuses too much.
    EXPECT_TRUE(parseDocument(prefix + "# \t plain text, long enough for several words\n"));
  }
}

TEST(ParseDocument, LargeTableKeepsEveryKey) {
  std::string text = "[t]\n";
  for (int i = 0; i < 20000; ++i)
    text.append("k").append(std::to_string(i)).append(" = ").append(std::to_string(i)).append("\n");
  auto doc = parseDocument(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().text;
  // The lookup goes one level at a time: the value of the entry found under the root is the table
  // to search for the numbered keys.
  auto table = doc->find(doc->root(), "t");
  ASSERT_TRUE(table.has_value());
  // Samples both ends and the middle, so that entries lost or mixed up while the table grew would
  // be noticed without looking up all 20000.
  for (int i : {0, 1, 9999, 19999}) {
    auto entry = doc->find(table->value, "k" + std::to_string(i));
    ASSERT_TRUE(entry.has_value()) << i;
    EXPECT_EQ(doc->integer(entry->value), i);
    EXPECT_EQ(entry->line, static_cast<uint32_t>(i + 2));
  }
  // The first number past the end must be absent, which shows that a lookup in the large table can
  // also fail.
  EXPECT_FALSE(doc->find(table->value, "k20000").has_value());

  auto repeated = parseDocument(text + "k123 = 0\n");
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().text,
            "toml: line 20002 (last key \"t.k123\"): Key 't.k123' has already been defined.");
}

}  // namespace
}  // namespace op::toml
