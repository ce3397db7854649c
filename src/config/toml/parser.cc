/*
 * Parses TOML text in one forward pass by recursive descent and writes the result straight into a
 * Document through its Builder. parseDocument has the bytes checked, limits their size, then has
 * Parser::run read one statement after another. A header moves table_ to the table that the
 * following key/value lines fill, while parseKeyval walks its dotted keys and calls parseValue,
 * which recurses through arrays and inline tables. The methods share the cursor p_, the line count
 * and path_, the stack of keys that both addresses tables and names the place in error messages.
 * The first failure is handed up unchanged and ends the parse, so counters and stacks are restored
 * on success paths only.
 */
#include "config/toml/parser.h"

#include <array>
#include <cstring>
#include <optional>

#include "config/toml/encoding.h"
#include "config/toml/quote.h"
#include "config/toml/scalar.h"
#include "config/toml/unicode_class.h"

namespace op::toml {
namespace {

// Arrays and inline tables deeper than this are refused, so hostile input cannot exhaust the
// stack through recursion.
constexpr int kMaxDepth = 256;
// Offsets and lengths are 32-bit, the top bit of a length marking decoded texts.
constexpr size_t kMaxDocumentSize = size_t{1} << 31;

constexpr std::array<bool, 256> makeSet(std::string_view extra) {
  std::array<bool, 256> set{};
  for (int c = 'a'; c <= 'z'; ++c)
    set[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c)
    set[c] = true;
  for (int c = '0'; c <= '9'; ++c)
    set[c] = true;
  // The cast keeps a char with its high bit set from becoming a negative index where char is
  // signed; the lookups in the parser cast for the same reason.
  for (char c : extra)
    set[static_cast<unsigned char>(c)] = true;
  return set;
}
// Digits count as bare key characters, so "1.2 = 3" is the dotted key 1, then 2, and not a float.
constexpr std::array<bool, 256> kBareKey = makeSet("_-");
// The characters of number and date-time literals.
constexpr std::array<bool, 256> kScalar = makeSet("_-+.:");

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isNewline(char c) {
  return c == '\n' || c == '\r';
}

// The value of a hexadecimal digit in either case, or -1 for any other character, which
// parseEscape takes as a digit that is missing.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Reads one text, once. The text must have passed checkEncoding: the cursor code relies on every
// carriage return being followed by a line feed and on there being no NUL in the text.
class Parser {
 public:
  Parser(std::string_view text, Document& doc)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), build_(doc, text) {}

  Result<void> run();

 private:
  using Builder = Document::Builder;
  using Value = Builder::Value;
  using TextRef = Builder::TextRef;
  using TableKind = Builder::TableKind;
  using TableId = Builder::TableId;

  bool atEnd() const { return p_ >= end_; }
  // The '\0' at the end of the text cannot be mistaken for content, since checkEncoding refuses
  // NUL bytes, so callers may compare the result with a delimiter without testing atEnd() first.
  char peek() const { return p_ < end_ ? *p_ : '\0'; }
  void skipWs() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t'))
      ++p_;
  }
  void skipComment() {
    const void* nl = std::memchr(p_, '\n', static_cast<size_t>(end_ - p_));
    p_ = nl ? static_cast<const char*>(nl) : end_;
    // Steps back onto the carriage return of a CR LF, so that the caller sees the whole line break
    // and consumeNewline counts it once.
    if (p_ > begin_ && p_ < end_ && p_[-1] == '\r') --p_;
  }
  // REQUIRES: the cursor is at a line feed or at the carriage return of a CR LF. The second
  // increment takes the line feed without looking at it, which holds because a lone carriage
  // return has been refused beforehand.
  void consumeNewline() {
    if (*p_ == '\r') ++p_;
    ++p_;
    ++line_;
  }
  // Whitespace, comments and newlines, as between array elements.
  void skipWsCommentNewline() {
    while (p_ < end_) {
      char c = *p_;
      if (c == ' ' || c == '\t') {
        ++p_;
      } else if (c == '\n' || c == '\r') {
        consumeNewline();
      } else if (c == '#') {
        skipComment();
      } else {
        break;
      }
    }
  }

  // Both pointers must lie in the text given to the Builder, because the reference is stored as an
  // offset from its start.
  TextRef sourceRef(const char* from, const char* to) const {
    return build_.sourceText(std::string_view(from, static_cast<size_t>(to - from)));
  }
  std::string_view text(TextRef ref) const { return build_.text(ref); }

  // What stands at the cursor, for messages: the character in single quotes.
  std::string describe() const;
  // The end of the run of letters (any script) that starts at from; from when there is none.
  const char* letterRunEnd(const char* from) const;
  // The failure at the cursor's line: "toml: line %d (last key %q): <message>".
  std::unexpected<Error> fail(std::string message) const;
  // Names the first `parts` keys of path_ as the one already defined: with path a, b, c and parts
  // 2, the message says a.b.
  std::unexpected<Error> failDefined(size_t parts) const;
  std::unexpected<Error> failNewlineInInline() const {
    return fail("newlines not allowed within inline tables");
  }

  // A new table of `kind` stored under `key` of `table`.
  TableId addTable(TableId table, TextRef key, TableKind kind) {
    // The table record is made first and the node that refers to it second; the result is the
    // record's index, not the ValueId of that node.
    TableId created = build_.newTable(kind);
    build_.add(table, key, build_.table(created), line_);
    return created;
  }

  Result<void> parseHeader();
  Result<void> defineTable(bool arrayOfTables);
  Result<void> parseKey();
  Result<TextRef> parseSimpleKey();
  Result<void> parseKeyval(TableId table);
  Result<void> endOfLine(const char* after);

  Result<Value> parseValue();
  Result<Value> parseScalarValue();
  Result<Value> parseArray();
  Result<Value> parseInlineTable();
  Result<TextRef> parseBasicString();
  Result<TextRef> parseMultilineString(char quote);
  Result<TextRef> parseLiteralString();
  Result<void> parseEscape();

  const char* begin_;
  const char* p_;
  const char* end_;
  uint32_t line_ = 1;
  Builder build_;
  TableId table_ = Builder::kRootTable;  // the table that key/value lines go to
  std::vector<TextRef> path_;  // current table path, then the keys of the statement being read
  size_t headerParts_ = 0;     // how much of path_ is the current table path
  bool inHeader_ = false;      // reading a table header: its last part is not a "last key"
  int inline_ = 0;             // inline tables open around the cursor (reset inside arrays)
  // Arrays and inline tables share this one counter, so mixing the two kinds cannot get past
  // kMaxDepth.
  int depth_ = 0;
  // Used as a stack: a nested array pushes above the elements of the outer one and cuts back to
  // its own base when it is done.
  std::vector<Value> scratch_;  // elements of the arrays being read
};

const char* Parser::letterRunEnd(const char* from) const {
  const char* q = from;
  while (q < end_) {
    if (isLetter(*q)) {
      ++q;
      continue;
    }
    if (static_cast<unsigned char>(*q) < 0x80) break;
    // The start value lets the cursor move by one byte if the decoder leaves the length alone.
    size_t length = 1;
    char32_t c = decodeUtf8(std::string_view(q, static_cast<size_t>(end_ - q)), 0, length);
    if (!isUnicodeLetter(c)) break;
    q += length;
  }
  return q;
}

std::string Parser::describe() const {
  if (atEnd()) return "end of file";
  size_t length = 1;
  std::string_view rest(p_, static_cast<size_t>(end_ - p_));
  char32_t c = decodeUtf8(rest, 0, length);
  if (c == '\r') c = '\n';  // always part of CR LF here
  return quoteChar(c);
}

std::unexpected<Error> Parser::fail(std::string message) const {
  size_t known = path_.size();
  // While a header is read, its newest part is left out: a failure after the b of "[a.b" reports a
  // as the last key, and one after "[a" reports none.
  if (inHeader_ && known > 0) --known;
  std::string text = "toml: line " + std::to_string(line_);
  if (known > 0) {
    std::vector<std::string_view> parts;
    for (size_t i = 0; i < known; ++i)
      parts.push_back(this->text(path_[i]));
    text += " (last key " + quoteEscapingUnprintable(keyPath(parts)) + ")";
  }
  text += ": " + message;
  return configurationFailure(std::move(text));
}

std::unexpected<Error> Parser::failDefined(size_t parts) const {
  std::vector<std::string_view> names;
  for (size_t i = 0; i < parts; ++i)
    names.push_back(text(path_[i]));
  return fail("Key '" + keyPath(names) + "' has already been defined.");
}

// Each turn handles a blank line, a comment or one whole statement, and leading whitespace is
// skipped first, so indentation has no meaning. Reaching the end of the text here is the success
// exit.
Result<void> Parser::run() {
  while (true) {
    skipWs();
    if (atEnd()) return {};
    char c = *p_;
    if (isNewline(c)) {
      consumeNewline();
      continue;
    }
    if (c == '#') {
      skipComment();
      continue;
    }
    if (c == '[') {
      if (auto header = parseHeader(); !header) return header;
      // inHeader_ is already false at this point, so a failure after the closing bracket reports
      // the full header path.
      if (auto end = endOfLine("the table header"); !end) return end;
    } else {
      path_.resize(headerParts_);
      if (auto keyval = parseKeyval(table_); !keyval) return keyval;
      // The statement's keys stay on path_ until this check is over, so that junk after a value is
      // still reported with its key; the resize below then drops them.
      if (auto end = endOfLine("the value"); !end) return end;
      path_.resize(headerParts_);
    }
  }
}

// Ends a statement: optional whitespace and a comment, then a line break or the end of the text.
// Without this check "a = 1 b = 2" would be read as two statements.
Result<void> Parser::endOfLine(const char* after) {
  skipWs();
  if (peek() == '#') skipComment();
  if (atEnd()) return {};
  if (isNewline(*p_)) {
    consumeNewline();
    return {};
  }
  return fail(std::string("expected a newline or a comment after ") + after + " but found " +
              describe() + " instead");
}

Result<void> Parser::parseHeader() {
  // The two brackets must be adjacent. In "[ [a]]" the second one is met by parseKey, which
  // refuses it as a key.
  bool arrayOfTables = p_ + 1 < end_ && p_[1] == '[';
  p_ += arrayOfTables ? 2 : 1;
  // Header paths are absolute, so nothing of the previous table's path is kept.
  path_.clear();
  headerParts_ = 0;
  inHeader_ = true;
  skipWs();
  if (auto key = parseKey(); !key) return key;
  if (arrayOfTables) {
    if (!(peek() == ']' && p_ + 1 < end_ && p_[1] == ']')) {
      return fail("expected ']]' to close the array of tables header but found " + describe() +
                  " instead");
    }
    p_ += 2;
  } else {
    if (peek() != ']') {
      return fail("expected ']' to close the table header but found " + describe() + " instead");
    }
    ++p_;
  }
  if (auto defined = defineTable(arrayOfTables); !defined) return defined;
  inHeader_ = false;
  // From here on the header's keys are the fixed bottom of path_, to which run() cuts back around
  // each key/value line.
  headerParts_ = path_.size();
  return {};
}

// Finds or makes the table that path_ names and makes it the current one. In an empty document
// [a.b.c] makes a and b Implicit and c a Header; a later [a] is then accepted once, turning a into
// a Header, and a second [a] fails.
Result<void> Parser::defineTable(bool arrayOfTables) {
  TableId table = Builder::kRootTable;
  size_t last = path_.size() - 1;
  for (size_t i = 0; i < last; ++i) {
    std::optional<ValueId> found = build_.find(table, text(path_[i]));
    if (!found) {
      table = addTable(table, path_[i], TableKind::Implicit);
      continue;
    }
    // Passing through a table needs less than defining it: Header and Dotted tables may gain
    // subtables here, while an inline table is closed to headers.
    if (build_.type(*found) == ValueType::Table &&
        build_.kind(build_.tableOf(*found)) != TableKind::Inline) {
      table = build_.tableOf(*found);
    } else if (build_.isTableArray(*found)) {
      // A path through an array of tables means its newest element: after two [[a]] headers, [a.b]
      // puts b into the second.
      table = build_.lastOfTableArray(*found);
    } else {
      return failDefined(i + 1);
    }
  }
  std::optional<ValueId> found = build_.find(table, text(path_[last]));
  if (arrayOfTables) {
    TableId element = build_.newTable(TableKind::Header);
    if (!found) {
      build_.addTableArray(table, path_[last], element, line_);
    } else if (build_.isTableArray(*found)) {
      build_.appendToTableArray(*found, element);
    } else {
      return failDefined(last + 1);
    }
    table_ = element;
    return {};
  }
  if (!found) {
    table_ = addTable(table, path_[last], TableKind::Header);
    return {};
  }
  // Only a table that exists merely because a deeper header named it may still be defined. This
  // also refuses a plain header for an array of tables, whose type is Array.
  if (build_.type(*found) != ValueType::Table ||
      build_.kind(build_.tableOf(*found)) != TableKind::Implicit) {
    return failDefined(last + 1);
  }
  table_ = build_.tableOf(*found);
  // Marks the table as defined, which makes a repeated header fail and stops dotted keys from
  // another table from adding to it.
  build_.setKind(table_, TableKind::Header);
  return {};
}

// Appends the parts of a dotted key to path_ and leaves the cursor on the first character after
// the key and its whitespace. Parts are pushed as they are read, so a failure in a later part can
// name the earlier ones.
Result<void> Parser::parseKey() {
  while (true) {
    auto part = parseSimpleKey();
    if (!part) return std::unexpected(std::move(part.error()));
    path_.push_back(*part);
    skipWs();
    if (peek() != '.') return {};
    ++p_;
    skipWs();
  }
}

Result<Document::Builder::TextRef> Parser::parseSimpleKey() {
  char c = peek();
  if (c == '"' || c == '\'') {
    // Three quotes are caught first, since otherwise they would read as an empty key followed by a
    // stray quote.
    if (p_ + 2 < end_ && p_[1] == c && p_[2] == c) {
      return fail("multi-line strings cannot be used as keys");
    }
    return c == '"' ? parseBasicString() : parseLiteralString();
  }
  const char* start = p_;
  while (p_ < end_ && kBareKey[static_cast<unsigned char>(*p_)])
    ++p_;
  if (p_ == start) {
    if (inline_ > 0 && isNewline(c)) return failNewlineInInline();
    return fail("expected a key but found " + describe() + " instead");
  }
  return sourceRef(start, p_);
}

Result<void> Parser::parseKeyval(TableId table) {
  // Keys below this position belong to the header or to enclosing statements, and are not looked
  // up in `table`.
  size_t first = path_.size();
  if (auto key = parseKey(); !key) return key;
  size_t last = path_.size() - 1;
  for (size_t i = first; i < last; ++i) {
    std::optional<ValueId> found = build_.find(table, text(path_[i]));
    if (!found) {
      table = addTable(table, path_[i], TableKind::Dotted);
      continue;
    }
    // Dotted keys extend tables that dotted keys made, and tables that headers only named on
    // the way to a deeper one; such a table then counts as made by dotted keys, so a header can
    // no longer define it.
    if (build_.type(*found) != ValueType::Table) return failDefined(i + 1);
    table = build_.tableOf(*found);
    TableKind kind = build_.kind(table);
    // Tables with a header of their own and inline tables are complete as far as dotted keys go,
    // so neither can be extended from outside.
    if (kind != TableKind::Dotted && kind != TableKind::Implicit) return failDefined(i + 1);
    build_.setKind(table, TableKind::Dotted);
  }
  // Looked up before the value is read, so a duplicate is reported on the key's line even when its
  // value spans several lines or is itself faulty.
  if (build_.find(table, text(path_[last]))) return failDefined(last + 1);
  if (peek() != '=') {
    if (inline_ > 0 && isNewline(peek())) return failNewlineInInline();
    return fail("expected '=' after the key but found " + describe() + " instead");
  }
  ++p_;
  skipWs();
  // Taken before parseValue, because a multi-line string or an array can advance line_, and the
  // entry must carry the line where its value starts.
  uint32_t line = line_;
  auto value = parseValue();
  if (!value) return std::unexpected(std::move(value.error()));
  // path_[last] is still this key: nested inline tables push keys during parseValue but cut path_
  // back to its former length before they return.
  build_.add(table, path_[last], *value, line);
  return {};
}

// The first character picks the kind of value; only the quotes need two more characters of
// lookahead, to tell """ from an empty string.
Result<Document::Builder::Value> Parser::parseValue() {
  if (atEnd()) return fail("expected value but found end of file instead");
  char c = *p_;
  Result<TextRef> ref;
  switch (c) {
    case '"':
      ref = p_ + 2 < end_ && p_[1] == '"' && p_[2] == '"' ? parseMultilineString('"')
                                                          : parseBasicString();
      if (!ref) return std::unexpected(std::move(ref.error()));
      return build_.string(*ref);
    case '\'':
      ref = p_ + 2 < end_ && p_[1] == '\'' && p_[2] == '\'' ? parseMultilineString('\'')
                                                            : parseLiteralString();
      if (!ref) return std::unexpected(std::move(ref.error()));
      return build_.string(*ref);
    case '[':
      return parseArray();
    case '{':
      return parseInlineTable();
    case '+':
    case '-':
      return parseScalarValue();
    default:
      break;
  }
  if (isDigit(c)) return parseScalarValue();
  // The whole run of letters is taken before comparing, so "trueish" is refused as one word in the
  // message, not accepted as true with a rest.
  if (const char* q = letterRunEnd(p_); q != p_) {
    std::string_view word(p_, static_cast<size_t>(q - p_));
    if (word == "true" || word == "false") {
      p_ = q;
      return build_.boolean(word == "true");
    }
    if (word == "inf" || word == "nan") return parseScalarValue();
    return fail("expected value but found " + quoteEscapingUnprintable(word) + " instead");
  }
  if (inline_ > 0 && isNewline(c)) return failNewlineInInline();
  return fail("expected value but found " + describe() + " instead");
}

Result<Document::Builder::Value> Parser::parseScalarValue() {
  const char* start = p_;
  // Collects generously and leaves judgement to parseScalar: "1-2:3" is gathered whole and handed
  // over as one literal.
  while (p_ < end_ && kScalar[static_cast<unsigned char>(*p_)])
    ++p_;
  // A date, a space and a time are one date-time.
  if (p_ - start == 10 && start[4] == '-' && start[7] == '-' && p_ + 3 < end_ && p_[0] == ' ' &&
      isDigit(p_[1]) && isDigit(p_[2]) && p_[3] == ':') {
    ++p_;
    while (p_ < end_ && kScalar[static_cast<unsigned char>(*p_)])
      ++p_;
  }
  auto scalar = parseScalar(std::string_view(start, static_cast<size_t>(p_ - start)));
  if (!scalar) {
    p_ = start;
    return fail(std::move(scalar.error().text));
  }
  switch (scalar->type) {
    case ValueType::Integer:
      return build_.integer(scalar->integer);
    case ValueType::Float:
      return build_.floating(scalar->floating);
    default:
      return build_.dateTime(scalar->type, scalar->dateTime);
  }
}

Result<Document::Builder::Value> Parser::parseArray() {
  if (++depth_ > kMaxDepth) return fail("arrays and inline tables are nested too deeply");
  ++p_;
  // Elements of enclosing arrays lie below base and must be left untouched.
  size_t base = scratch_.size();
  int outerInline = inline_;
  inline_ = 0;  // an array may span lines, also inside an inline table
  while (true) {
    skipWsCommentNewline();
    if (atEnd()) return fail("unterminated array: expected ']'");
    if (*p_ == ']') {
      ++p_;
      break;
    }
    auto element = parseValue();
    if (!element) return element;
    scratch_.push_back(*element);
    skipWsCommentNewline();
    if (atEnd()) return fail("unterminated array: expected ']'");
    if (*p_ == ',') {
      // After a comma the loop may meet ']' at once, which allows a trailing comma as in [1, 2,];
      // in [,] the comma is met by parseValue and refused.
      ++p_;
      continue;
    }
    if (*p_ == ']') {
      ++p_;
      break;
    }
    return fail("expected ',' or ']' after an array element but found " + describe() + " instead");
  }
  inline_ = outerInline;
  --depth_;
  // Stored only now, because the elements of one array must be consecutive nodes. For [[1, 2], 3]
  // the inner array first stores 1 and 2 as nodes n and n+1, then the outer one stores the inner
  // array and 3 as n+2 and n+3.
  Value array = build_.array(scratch_.data() + base, scratch_.size() - base);
  scratch_.resize(base);
  return array;
}

// The table's record exists from the start, so parseKeyval can fill it, but its node is stored by
// whoever receives the returned Value.
Result<Document::Builder::Value> Parser::parseInlineTable() {
  if (++depth_ > kMaxDepth) return fail("arrays and inline tables are nested too deeply");
  ++p_;
  ++inline_;
  TableId table = build_.newTable(TableKind::Inline);
  // Each pair's keys are stacked above this point: while z is read in x = {y = {z = 1}}, path_
  // ends in x, y, z.
  size_t pathBase = path_.size();
  // A comment runs to the end of the line, so it counts as a line break here.
  auto gap = [&] {
    skipWs();
    return !(isNewline(peek()) || peek() == '#');
  };
  if (!gap()) return failNewlineInInline();
  if (peek() == '}') {
    ++p_;
  } else {
    while (true) {
      path_.resize(pathBase);
      if (auto keyval = parseKeyval(table); !keyval) return std::unexpected(keyval.error());
      if (!gap()) return failNewlineInInline();
      if (atEnd()) return fail("unterminated inline table: expected '}'");
      if (*p_ == ',') {
        ++p_;
        path_.resize(pathBase);
        if (!gap()) return failNewlineInInline();
        // Refused here so that the message names the comma; parseKeyval would otherwise complain
        // about a missing key.
        if (peek() == '}') return fail("trailing comma not allowed in inline tables");
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        break;
      }
      return fail("expected ',' or '}' in an inline table but found " + describe() + " instead");
    }
  }
  path_.resize(pathBase);
  --inline_;
  --depth_;
  return build_.table(table);
}

// Scans for the closing quote first and, if no backslash comes before it, returns a view of the
// source without copying. At the first backslash it switches to decoding: for "ab\tc" it copies
// ab, lets parseEscape append the tab, then copies c, which gives 4 decoded bytes.
Result<Document::Builder::TextRef> Parser::parseBasicString() {
  ++p_;
  const char* start = p_;
  while (p_ < end_) {
    char c = *p_;
    if (c == '"') {
      TextRef out = sourceRef(start, p_);
      ++p_;
      return out;
    }
    if (c == '\\') break;
    if (isNewline(c)) return fail("strings cannot contain newlines");
    ++p_;
  }
  if (atEnd()) return fail("unterminated string: expected '\"'");
  // Must be taken before the first append, since decodedSince() treats everything from this offset
  // to the end as this string.
  size_t offset = build_.decodedSize();
  build_.appendDecoded(std::string_view(start, static_cast<size_t>(p_ - start)));
  while (true) {
    if (atEnd()) return fail("unterminated string: expected '\"'");
    char c = *p_;
    if (c == '"') {
      ++p_;
      break;
    }
    if (isNewline(c)) return fail("strings cannot contain newlines");
    if (c == '\\') {
      // Gives the same message as a bare newline; parseEscape would report the line break as an
      // unknown escape character.
      if (p_ + 1 < end_ && isNewline(p_[1])) {
        ++p_;
        return fail("strings cannot contain newlines");
      }
      if (auto escape = parseEscape(); !escape) return std::unexpected(escape.error());
      continue;
    }
    const char* run = p_;
    // Copies a whole run at once. The current character is none of the stop characters, so the
    // loop moves on by at least one byte.
    while (p_ < end_ && *p_ != '"' && *p_ != '\\' && !isNewline(*p_))
      ++p_;
    build_.appendDecoded(std::string_view(run, static_cast<size_t>(p_ - run)));
  }
  return build_.decodedSince(offset);
}

// REQUIRES: the cursor is at the backslash. Appends the decoded character to the decoded texts and
// leaves the cursor after the escape; the caller must have copied the text before it already, or
// the order of the bytes would be wrong.
Result<void> Parser::parseEscape() {
  ++p_;  // the backslash
  if (atEnd()) return fail("unterminated string: expected '\"'");
  char e = *p_;
  char plain = 0;
  switch (e) {
    case 'b':
      plain = '\b';
      break;
    case 't':
      plain = '\t';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'r':
      plain = '\r';
      break;
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case 'u':
    case 'U': {
      int digits = e == 'u' ? 4 : 8;
      char32_t code = 0;
      for (int i = 1; i <= digits; ++i) {
        // The cursor stays on the u or U, so the digits are p_[1] to p_[digits]; a text that ends
        // too early counts as a bad digit.
        int v = p_ + i < end_ ? hexValue(p_[i]) : -1;
        if (v < 0) {
          return fail(std::string("invalid unicode escape: \\") + e + " needs " +
                      std::to_string(digits) + " hexadecimal digits");
        }
        code = code * 16 + static_cast<char32_t>(v);
      }
      // Surrogates are refused even as a pair: each escape must stand for a character by itself,
      // as UTF-8 cannot encode half of one.
      if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        // Starts at the backslash, one before the cursor, hence digits + 2 characters: the
        // backslash, the letter and the digits.
        return fail("invalid unicode escape: " +
                    quoteEscapingUnprintable(std::string_view(p_ - 1, digits + 2)) +
                    " is not a Unicode scalar value");
      }
      build_.appendCodePoint(code);
      p_ += digits + 1;
      return {};
    }
    default: {
      size_t length = 1;
      char32_t c = decodeUtf8(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0, length);
      return fail("invalid escape character " + quoteChar(c) +
                  "; the escapes are \\b \\t \\n \\f \\r \\\" \\\\ \\uXXXX \\UXXXXXXXX");
    }
  }
  build_.appendDecoded(plain);
  ++p_;
  return {};
}

// Both multi-line forms: """ with escapes, ''' without. A newline right after the opening
// delimiter is trimmed, CR LF is kept as LF, up to two quotes before the closing delimiter are
// content. Texts that need no change stay views into the source.
Result<Document::Builder::TextRef> Parser::parseMultilineString(char quote) {
  bool basic = quote == '"';
  p_ += 3;
  if (!atEnd() && isNewline(*p_)) consumeNewline();
  const char* start = p_;
  const char* segment = p_;  // the run not yet copied since decoding began
  bool decoding = false;
  size_t offset = 0;
  // Appends the pending run up to the cursor. The first call also starts decoding, and as segment
  // still equals start then, it carries over all content read so far. Every caller must set
  // segment again before scanning goes on, or bytes would be copied twice.
  auto copySegment = [&] {
    if (!decoding) {
      decoding = true;
      offset = build_.decodedSize();
    }
    build_.appendDecoded(std::string_view(segment, static_cast<size_t>(p_ - segment)));
  };
  while (true) {
    if (atEnd()) {
      return fail(basic ? "unterminated multi-line string: expected '\"\"\"'"
                        : "unterminated multi-line string: expected \"'''\"");
    }
    char c = *p_;
    if (c == quote) {
      const char* q = p_;
      while (q < end_ && *q == quote)
        ++q;
      size_t run = static_cast<size_t>(q - p_);
      // One or two quotes are ordinary content and stay in the pending run.
      if (run < 3) {
        p_ = q;
        continue;
      }
      // A run of 4 gives one quote of content and a run of 5 gives two, so """a""""" is a followed
      // by two quotes. With 6, two are content, three close the string and the last is left for
      // the caller to refuse.
      p_ += std::min<size_t>(run - 3, 2);  // up to two quotes are content
      TextRef out;
      if (decoding) {
        copySegment();
        out = build_.decodedSince(offset);
      } else {
        out = sourceRef(start, p_);
      }
      p_ += 3;
      return out;
    }
    if (c == '\n') {
      // Counted by hand, because the line feed is content and stays in the run, while
      // consumeNewline is for line breaks that are dropped.
      ++line_;
      ++p_;
      continue;
    }
    if (c == '\r') {
      // The carriage return is left out of the copy, so even a ''' string goes through the decoded
      // texts when it contains CR LF.
      copySegment();
      ++p_;
      segment = p_;  // the line feed starts the next run
      continue;
    }
    if (c != '\\' || !basic) {
      ++p_;
      continue;
    }
    copySegment();
    // A backslash that ends a line removes it and all whitespace and newlines after it.
    const char* q = p_ + 1;
    // Spaces and tabs may stand between the backslash and the line break. The cursor has not moved
    // yet, so if no line break follows, parseEscape still starts at the backslash and refuses the
    // space.
    while (q < end_ && (*q == ' ' || *q == '\t'))
      ++q;
    if (q < end_ && isNewline(*q)) {
      p_ = q;
      while (p_ < end_) {
        if (*p_ == ' ' || *p_ == '\t') {
          ++p_;
        } else if (isNewline(*p_)) {
          consumeNewline();
        } else {
          break;
        }
      }
    } else if (auto escape = parseEscape(); !escape) {
      return std::unexpected(escape.error());
    }
    segment = p_;
  }
}

// Has no escapes and cannot span lines, so the result is always a view of the source.
Result<Document::Builder::TextRef> Parser::parseLiteralString() {
  ++p_;
  const char* start = p_;
  while (p_ < end_) {
    char c = *p_;
    if (c == '\'') {
      TextRef out = sourceRef(start, p_);
      ++p_;
      return out;
    }
    if (isNewline(c)) return fail("strings cannot contain newlines");
    ++p_;
  }
  return fail("unterminated string: expected \"'\"");
}

// The returned Document keeps views into `bytes`, so the caller must keep them alive and
// unchanged. Offsets and lines count from after a byte order mark, because the parser is given
// only the text that checkEncoding returns.
Result<Document> parseDocument(std::string_view bytes) {
  auto text = checkEncoding(bytes);
  if (!text) return std::unexpected(text.error());
  if (text->size() >= kMaxDocumentSize) {
    return configurationFailure("toml: documents of 2 GiB or more are not supported");
  }
  Document doc;
  // The temporary Parser, and with it the Builder that refers to doc, is gone before doc is
  // returned. On failure the partly filled document is dropped.
  if (auto parsed = Parser(*text, doc).run(); !parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  return doc;
}

}  // namespace op::toml
