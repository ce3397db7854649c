// decodeConfig: documents to records, and documents to the exact error texts users see.

#include "config/decode_config.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Expected records name only the fields a case fills; the rest keep their zero values.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace op {
namespace {

// A document that must decode, with the whole record it must give. Fields that the expected record
// leaves out are compared too, so a value that lands in the wrong field fails the case.
struct RecordCase {
  // Becomes part of the test's name, so it must be unique within its instantiation and hold only
  // characters that gtest accepts in names.
  const char* name;
  std::string document;
  config expected;
};

// Leaves Order at its default, so a case built with this also asserts that nothing reached the
// order section. Callers fill the parameter with designated initializers, which must follow the
// order in which the fields are declared.
config kafkaOnly(KafkaSection kafka) {
  config c;
  c.Kafka = std::move(kafka);
  return c;
}

// The counterpart for cases that must leave the kafka section untouched.
config orderOnly(OrderSection order) {
  config c;
  c.Order = std::move(order);
  return c;
}

// Sets each field of both sections and holds two values that are easy to lose: an empty string as
// the last broker and a category whose items list is empty. The decoder has to keep both.
const std::string kFullDocument = R"(# a complete file
[kafka]
brokers = ["k1:9092", "k2:9092", ""]
topic = "orders"
send_interval = "1.5s"
retry_max = 3
retry_backoff_ms = 250
version = "2.8.0"

[order]
scores = [80, 90, 100]
valids = ["Y", "N"]

[[order.categories]]
name = "图书"
items = ["编程", "小说"]

[[order.categories]]
name = "电子"
items = []
)";

// Built by a lambda that is called on the spot, so that the record can be const although it is
// filled in steps.
const config kFullRecord = [] {
  config c;
  // Positional, so the values must follow the declaration order of the section: brokers, topic,
  // interval, retry count, backoff, version. The interval stays the text "1.5s", as decoding
  // doesn't turn it into a duration.
  c.Kafka = {{"k1:9092", "k2:9092", ""}, "orders", "1.5s", 3, 250, "2.8.0"};
  // Categories keep the order of the document, and the second one is present with no items instead
  // of being dropped.
  c.Order.Categories = {{"图书", {"编程", "小说"}}, {"电子", {}}};
  c.Order.Scores = {80, 90, 100};
  c.Order.Valids = {"Y", "N"};
  return c;
}();

}  // namespace

// Readable records in failure messages.
void PrintTo(const config& c, std::ostream* os) {
  // PrintTo sits in op and not in the unnamed namespace, because gtest finds it by
  // argument-dependent lookup, which doesn't look into an unnamed namespace. The lambda is generic
  // so that it serves the string lists and the integer list alike; the quotes make empty or blank
  // strings visible.
  auto list = [&](const auto& items) {
    *os << "[";
    for (const auto& item : items)
      *os << " \"" << item << "\"";
    *os << " ]";
  };
  *os << "{Kafka: Brokers=";
  list(c.Kafka.Brokers);
  *os << " Topic=\"" << c.Kafka.Topic << "\" SendInterval=\"" << c.Kafka.SendInterval
      << "\" RetryMax=" << c.Kafka.RetryMax << " RetryBackoffMs=" << c.Kafka.RetryBackoffMs
      << " Version=\"" << c.Kafka.Version << "\"; Order: Categories=[";
  // Categories are nested, so each entry is written by hand and only its items go through the list
  // helper.
  for (const CategoryEntry& e : c.Order.Categories) {
    *os << " {\"" << e.Name << "\" ";
    list(e.Items);
    *os << "}";
  }
  *os << " ] Scores=";
  list(c.Order.Scores);
  *os << " Valids=";
  list(c.Order.Valids);
  *os << "}";
}

namespace {

// Adds nothing to the base class; it exists so that the cases below have a suite with RecordCase
// as its parameter type.
class DecodeRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(DecodeRecord, FillsTheRecord) {
  auto decoded = decodeConfig(GetParam().document);
  // Stops the test on a failure, since the dereference below is valid only when a record is
  // present. The error text is read only when the check fails.
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
  // Compares complete records, which is how the passed-over keys are shown to have had no effect.
  EXPECT_EQ(*decoded, GetParam().expected);
}

// Three traced cases. In IntegerForms, 0o17 is 1*8 + 7 = 15, 0b101 is 4 + 1 = 5, and the hex
// literal is exactly INT64_MAX. In StringForms, the third string loses the newline right after its
// opening quotes; the backslash at the line end swallows the newline and the three spaces before
// z; and of the five quotes at the end, two are text and three close it, which leaves x""yz"". In
// CategoriesWithoutItemsAndRepeatedNames, the bare second header still adds an entry with an empty
// name, and the repeated name is neither merged nor refused.
INSTANTIATE_TEST_SUITE_P(
    Documents, DecodeRecord,
    testing::Values(
        RecordCase{"Full", kFullDocument, kFullRecord}, RecordCase{"Empty", "", config{}},
        RecordCase{"OnlyWhitespaceAndComments", "  \n\t# nothing here\n\r\n# more\n", config{}},
        RecordCase{"OnlyUtf8Bom", "\xef\xbb\xbf", config{}},
        RecordCase{"BomThenDocument", "\xef\xbb\xbf[kafka]\ntopic = \"t\"\n",
                   kafkaOnly({.Topic = "t"})},
        // Key matching: exact, else simple case folding; the underscore is part of the name.
        RecordCase{"UpperCaseHeaderAndKey", "[KAFKA]\nTopic = \"t\"\nsendInterval = \"1s\"\n",
                   kafkaOnly({.Topic = "t"})},
        RecordCase{"MixedCaseKeys",
                   "[Kafka]\nRETRY_MAX = 4\nRetry_Backoff_Ms = 9\nsendinterval = \"1s\"\n",
                   kafkaOnly({.RetryMax = 4, .RetryBackoffMs = 9})},
        RecordCase{"GreekCapitalsAreNotLatin", "[\"ΚΑΦΚΑ\"]\ntopic = \"t\"\n", config{}},
        RecordCase{"KelvinSignFoldsToK", "[\"\u212Aafka\"]\ntopic = \"t\"\n",
                   kafkaOnly({.Topic = "t"})},
        RecordCase{"LongSFoldsToS", "[kafka]\n\"\u017Fend_interval\" = \"2s\"\n",
                   kafkaOnly({.SendInterval = "2s"})},
        // Keys that match nothing are passed over with their whole value, at every level.
        RecordCase{"UnmatchedKeysPassedOver",
                   "topic = \"above the tables\"\nother = [1, 2.5, {a = 1979-05-27}]\n"
                   "[extra]\nx = { y = [true] }\n[kafka]\ntopic = \"t\"\nnested.deep = 1\n"
                   "[kafka.sub]\nbrokers = 5\n[order]\nunknown = 1\n"
                   "[[order.categories]]\nname = \"c\"\ncolour = 3\n",
                   [] {
                     // The first topic stands above the tables, so it is a key of the root and not
                     // of kafka. The line brokers = 5 belongs to kafka.sub; were it taken for
                     // kafka.brokers, the document would fail with a type error. What remains is
                     // one topic and one category without items.
                     config c;
                     c.Kafka.Topic = "t";
                     c.Order.Categories = {{"c", {}}};
                     return c;
                   }()},
        // Other ways of writing the same tables.
        RecordCase{"DottedKeysAtTopLevel",
                   "kafka.topic = \"t\"\nkafka.retry_max = 2\norder.valids = [\"A\"]\n",
                   [] {
                     // No header is needed: the first part of a dotted key names the section. Two
                     // kafka keys in a row must both land in the same section, the second without
                     // resetting the first.
                     config c;
                     c.Kafka.Topic = "t";
                     c.Kafka.RetryMax = 2;
                     c.Order.Valids = {"A"};
                     return c;
                   }()},
        RecordCase{"SectionAsInlineTable", "kafka = { topic = \"t\", brokers = [\"b\"] }\n",
                   kafkaOnly({.Brokers = {"b"}, .Topic = "t"})},
        RecordCase{"QuotedKeys", "[\"kafka\"]\n'topic' = \"t\"\n\"retry_max\" = 1\n",
                   kafkaOnly({.Topic = "t", .RetryMax = 1})},
        RecordCase{"InlineCategoriesSpanningLines",
                   "[order]\ncategories = [\n  { name = \"图书\", items = [\n    \"编程\",\n"
                   "    \"小说\",\n  ] },\n  { name = \"电子\", items = [] }, # last\n]\n",
                   orderOnly({.Categories = {{"图书", {"编程", "小说"}}, {"电子", {}}}})},
        RecordCase{"CategoriesWithoutItemsAndRepeatedNames",
                   "[[order.categories]]\nname = \"a\"\n[[order.categories]]\n"
                   "[[order.categories]]\nname = \"a\"\nitems = [\"x\"]\n",
                   orderOnly({.Categories = {{"a", {}}, {"", {}}, {"a", {"x"}}}})},
        RecordCase{"EmptyArraysAreEmptyLists", "[order]\nscores = []\nvalids = []\n", config{}},
        // Integers over the whole signed 64-bit range and in every base.
        RecordCase{"IntegerLimits",
                   "[kafka]\nretry_max = 9223372036854775807\n"
                   "retry_backoff_ms = -9223372036854775808\n",
                   kafkaOnly({.RetryMax = INT64_MAX, .RetryBackoffMs = INT64_MIN})},
        RecordCase{"IntegerForms",
                   "[order]\nscores = [+1_000, -0, 0x7FFF_ffff_FFFF_FFFF, 0o17, 0b101, 0x00]\n",
                   orderOnly({.Scores = {1000, 0, INT64_MAX, 15, 5, 0}})},
        // The four string forms, escapes resolved, nothing trimmed.
        RecordCase{"StringForms",
                   "[order]\nvalids = [\"a\\tb\\u00e9\\U0001F600\", 'C:\\path', \"\"\"\n"
                   "x\"\"y\\\n   z\"\"\"\"\", '''\n it's\n''', \" \"]\n",
                   orderOnly({.Valids = {"a\tb\u00e9\U0001F600", "C:\\path", "x\"\"yz\"\"",
                                         " it's\n", " "}})}),
    [](const testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// Array-of-tables headers and an array of inline tables describe the same data, so a user may
// switch between them without changing the decoded record.
TEST(DecodeConfig, BothCategoryFormsGiveEqualRecords) {
  auto tables = decodeConfig(
      "[[order.categories]]\nname = \"a\"\nitems = [\"1\", \"2\"]\n"
      "[[order.categories]]\nname = \"b\"\nitems = [\"3\"]\n");
  // The array may run over two lines because the break falls between its elements; a break inside
  // one of the braces would be a parse error.
  auto inlined = decodeConfig(
      "[order]\ncategories = [{ name = \"a\", items = [\"1\", \"2\"] },\n"
      "              { name = \"b\", items = [\"3\"] }]\n");
  ASSERT_TRUE(tables.has_value()) << tables.error().text;
  ASSERT_TRUE(inlined.has_value()) << inlined.error().text;
  EXPECT_EQ(*tables, *inlined);
  // Equality alone would also hold if both forms had lost their categories, so the content of one
  // of them is checked as well.
  ASSERT_EQ(tables->Order.Categories.size(), 2u);
  EXPECT_EQ(tables->Order.Categories[1].Name, "b");
}

// A document that must fail, with the complete message. Line number, key path, quoting and wording
// are all part of the expectation, so changing a message means changing its cases here.
struct ErrorCase {
  const char* name;
  // A std::string rather than a char pointer, because some documents contain NUL bytes and need an
  // explicit length.
  std::string document;
  std::string error;
};

// Shared by the type errors and the parse errors below. Each instantiation puts its own prefix
// before the test names, so a case name has to be unique only within its group.
class DecodeError : public testing::TestWithParam<ErrorCase> {};

TEST_P(DecodeError, FailsWithTheText) {
  auto decoded = decodeConfig(GetParam().document);
  // Prints the document, since there is no error text to show when decoding succeeds by mistake.
  ASSERT_FALSE(decoded.has_value()) << "decoded a record from: " << GetParam().document;
  // Only the text is compared; other parts of the error are not checked here.
  EXPECT_EQ(decoded.error().text, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    TypeErrors, DecodeError,
    testing::Values(
        ErrorCase{"IntegerForText", "[kafka]\nsend_interval = 2\n",
                  "toml: line 2 (last key \"kafka.send_interval\"): incompatible types: TOML value "
                  "has type int64; destination has type string"},
        ErrorCase{"WorkedExample", "# one\n# two\n\n[kafka]\ntopic = \"t\"\nretry_max = \"3\"\n",
                  "toml: line 6 (last key \"kafka.retry_max\"): incompatible types: TOML value has "
                  "type string; destination has type integer"},
        ErrorCase{"FloatForInteger", "[kafka]\nretry_max = 3.0\n",
                  "toml: line 2 (last key \"kafka.retry_max\"): incompatible types: TOML value has "
                  "type float64; destination has type integer"},
        ErrorCase{"NumberForVersion", "[kafka]\nversion = 2.8\n",
                  "toml: line 2 (last key \"kafka.version\"): incompatible types: TOML value has "
                  "type float64; destination has type string"},
        ErrorCase{"DateTimeForText", "[kafka]\nsend_interval = 1979-05-27T07:32:00Z\n",
                  "toml: line 2 (last key \"kafka.send_interval\"): incompatible types: TOML value "
                  "has type datetime; destination has type string"},
        ErrorCase{"SingleStringForList", "[kafka]\nbrokers = \"k1:9092\"\n",
                  "toml: line 2 (last key \"kafka.brokers\"): incompatible types: TOML value has "
                  "type string; destination has type slice"},
        ErrorCase{"TableForList", "[kafka.brokers]\nfirst = \"k1\"\n",
                  "toml: line 1 (last key \"kafka.brokers\"): incompatible types: TOML value has "
                  "type table; destination has type slice"},
        ErrorCase{"BooleansForFlags", "[order]\nvalids = [true, false]\n",
                  "toml: line 2 (last key \"order.valids\"): incompatible types: TOML value has "
                  "type bool; destination has type string"},
        ErrorCase{"MixedArrayFailsOnFirstMisfit", "[order]\nscores = [80,\n  90.5, \"x\"]\n",
                  "toml: line 2 (last key \"order.scores\"): incompatible types: TOML value has "
                  "type float64; destination has type integer"},
        ErrorCase{"NestedArrayForText", "[kafka]\nbrokers = [[\"a\"]]\n",
                  "toml: line 2 (last key \"kafka.brokers\"): incompatible types: TOML value has "
                  "type array; destination has type string"},
        ErrorCase{"SpelledAsInTheFile", "[KAFKA]\nRetry_Max = \"3\"\n",
                  "toml: line 2 (last key \"KAFKA.Retry_Max\"): incompatible types: TOML value has "
                  "type string; destination has type integer"},
        ErrorCase{"SectionNotATable", "kafka = 1\n",
                  "toml: line 1 (last key \"kafka\"): type mismatch for KafkaSection: expected "
                  "table but found int64"},
        ErrorCase{"OrderNotATable", "order = [1]\n",
                  "toml: line 1 (last key \"order\"): type mismatch for OrderSection: expected "
                  "table but found array"},
        ErrorCase{"CategoryNotATable", "[order]\ncategories = [{ name = \"a\" }, \"b\"]\n",
                  "toml: line 2 (last key \"order.categories\"): type mismatch for CategoryEntry: "
                  "expected table but found string"},
        ErrorCase{"CategoriesAsOneTable", "[order.categories]\nname = \"a\"\n",
                  "toml: line 1 (last key \"order.categories\"): incompatible types: TOML value "
                  "has type table; destination has type slice"},
        ErrorCase{"KeyInTheFailingCategory",
                  "[[order.categories]]\nname = \"a\"\n[[order.categories]]\nname = 7\n",
                  "toml: line 4 (last key \"order.categories.name\"): incompatible types: TOML "
                  "value has type int64; destination has type string"},
        ErrorCase{"ItemsOfAnInlineCategory",
                  "[order]\ncategories = [\n  { name = \"a\", items = [1] },\n]\n",
                  "toml: line 3 (last key \"order.categories.items\"): incompatible types: TOML "
                  "value has type int64; destination has type string"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    ParseErrors, DecodeError,
    testing::Values(
        ErrorCase{"IntegerAboveRange", "[kafka]\nretry_max = 9223372036854775808\n",
                  "toml: line 2 (last key \"kafka.retry_max\"): 9223372036854775808 is out of "
                  "range for int64"},
        ErrorCase{"IntegerBelowRange", "[kafka]\nretry_max = -9_223_372_036_854_775_809\n",
                  "toml: line 2 (last key \"kafka.retry_max\"): -9_223_372_036_854_775_809 is out "
                  "of range for int64"},
        ErrorCase{"HexAboveRange", "x = 0x8000000000000000\n",
                  "toml: line 1 (last key \"x\"): 0x8000000000000000 is out of range for int64"},
        ErrorCase{"FloatOutOfRange", "x = 1e309\n",
                  "toml: line 1 (last key \"x\"): 1e309 is out of range for float64"},
        ErrorCase{"UnquotedWord", "[kafka]\ntopic = orders\n",
                  "toml: line 2 (last key \"kafka.topic\"): expected value but found \"orders\" "
                  "instead"},
        ErrorCase{"UnquotedHostName", "[kafka]\nbrokers = [kafka-1.local:9092]\n",
                  "toml: line 2 (last key \"kafka.brokers\"): expected value but found \"kafka\" "
                  "instead"},
        ErrorCase{"MissingValue", "[kafka]\ntopic =\n",
                  "toml: line 2 (last key \"kafka.topic\"): expected value but found '\\n' "
                  "instead"},
        ErrorCase{"MissingValueAtCrLf", "[kafka]\r\ntopic = \r\n",
                  "toml: line 2 (last key \"kafka.topic\"): expected value but found '\\n' "
                  "instead"},
        ErrorCase{"OtherCharacter", "x = ?\n",
                  "toml: line 1 (last key \"x\"): expected value but found '?' instead"},
        ErrorCase{"PassedOverKeyStillParsed", "[extra]\nname = word\n[kafka]\ntopic = \"t\"\n",
                  "toml: line 2 (last key \"extra.name\"): expected value but found \"word\" "
                  "instead"},
        ErrorCase{"UnclosedString", "[kafka]\ntopic = \"orders\nversion = \"1\"\n",
                  "toml: line 2 (last key \"kafka.topic\"): strings cannot contain newlines"},
        ErrorCase{"UnclosedLiteralString", "x = 'abc\n",
                  "toml: line 1 (last key \"x\"): strings cannot contain newlines"},
        ErrorCase{"KeyTwice", "[kafka]\ntopic = \"a\"\ntopic = \"b\"\n",
                  "toml: line 3 (last key \"kafka.topic\"): Key 'kafka.topic' has already been "
                  "defined."},
        ErrorCase{"HeaderTwice", "[kafka]\ntopic = \"a\"\n[order]\n[kafka]\n",
                  "toml: line 4: Key 'kafka' has already been defined."},
        ErrorCase{"DeepHeaderTwice", "[a.b.c]\n[a.b.c]\n",
                  "toml: line 2 (last key \"a.b\"): Key 'a.b.c' has already been defined."},
        ErrorCase{"InlineCategoryOverTwoLines",
                  "[order]\ncategories = [\n  { name = \"a\",\n    items = [] },\n]\n",
                  "toml: line 3 (last key \"order.categories\"): newlines not allowed within "
                  "inline tables"},
        ErrorCase{"Utf16WithoutBom", std::string("[\0k\0a\0", 6),
                  "toml: line 1: files cannot contain NULL bytes; probably using UTF-16; TOML "
                  "files must be UTF-8"},
        ErrorCase{"Utf16LittleEndianBom", std::string("\xff\xfe[\0k\0", 6),
                  "toml: line 1: files cannot contain NULL bytes; probably using UTF-16; TOML "
                  "files must be UTF-8"},
        ErrorCase{"Utf16BigEndianBom", std::string("\xfe\xff\0[\0k", 6),
                  "toml: line 1: files cannot contain NULL bytes; probably using UTF-16; TOML "
                  "files must be UTF-8"},
        ErrorCase{"InvalidUtf8InComment", "x = 1\n# caf\xe9\n",
                  "toml: line 2: invalid UTF-8 byte: 0xe9"},
        ErrorCase{"EncodingCheckedBeforeSyntax", "x = \n\"\xc0\xaf\"\n",
                  "toml: line 2: invalid UTF-8 byte: 0xc0"},
        ErrorCase{"ControlCharacterInString", "x = \"a\x01\"\n",
                  "toml: line 1: TOML files cannot contain control characters: '0x01'"},
        ErrorCase{"NulAfterTheFirstSixBytes", std::string("x = 1\n\0", 7),
                  "toml: line 2: TOML files cannot contain control characters: '0x00'"},
        ErrorCase{"BareCarriageReturn", "x = 1\ry = 2\n",
                  "toml: line 1: TOML files cannot contain control characters: '0x0d'"},
        ErrorCase{"Delete", "# \x7f\n",
                  "toml: line 1: TOML files cannot contain control characters: '0x7f'"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

}  // namespace
}  // namespace op
