"""TOML documents for the differential test, each with its verdict under TOML 1.0.0: hand-written
cases, and the project's example configuration and fuzz seeds.

A case is (name, verdict, document bytes); the verdict is VALID or INVALID. Both decoders must
reach the verdict, unless the case is listed in differential_test.PEER_DEVIATIONS (toml++ departs
from the standard there) or LOCAL_RULES (this program's decoder follows its own documented rule).
The verdict UNSAID marks a document on which the standard's text is not explicit: there the two
decoders only have to agree.
"""

import os

VALID = "valid"
INVALID = "invalid"
UNSAID = None

EXAMPLE_CONFIG = """\
# order-producer configuration
[kafka]
brokers = ["localhost:9092", "kafka-2:9092"]
topic = "orders"
send_interval = "1s"
retry_max = 3
retry_backoff_ms = 100
version = "0.10.0"

[order]
scores = [60, 70, 80, 90, 100]
valids = ["Y", "N"]

[[order.categories]]
name = "电子产品"
items = ["手机", "笔记本电脑", "平板电脑", "智能手表", "蓝牙耳机"]

[[order.categories]]
name = "图书"
items = ["小说", "历史", "科普", "编程", "漫画"]
""".encode()

CONFIG_CASES = [
    ("config/example", VALID, EXAMPLE_CONFIG),
    ("config/inline-categories", VALID, """\
[order]
categories = [
  { name = "图书", items = ["小说", "历史"] },  # trailing comma in the array is fine
  { name = "食品", items = [
      "咖啡",
      "茶叶",
    ] },
]
""".encode()),
    ("config/dotted-top-level", VALID, b"""\
kafka.topic = "orders"
kafka.brokers = ['a:1', '', " b:2 "]
order.scores = [0x50, 0o132, 0b1100100, -1, +2]
"""),
    ("config/sections-as-inline-tables", VALID, b"""\
kafka = { topic = "t", retry_max = 9223372036854775807, retry_backoff_ms = -9223372036854775808 }
order = { valids = ["Y", 'N'], categories = [{ name = "a", items = [] }, {}] }
"""),
    ("config/quoted-and-cased-keys", VALID, b"""\
["KAFKA"]
"Topic" = "orders"
'send_interval' = '1h30m'
[Order]
scores = []
[kafka.extra.deep]
x = 1979-05-27T07:32:00Z
"""),
    ("config/unused-keys-and-tables", VALID, b"""\
topic = "above the first header"
[extra]
anything = [1, "two", 3.0, true, { four = 4 }]
[kafka]
sendInterval = 2
"""),
    ("config/inline-category-broken-over-lines", INVALID, b"""\
[order]
categories = [{ name = "a",
  items = ["x"] }]
"""),
    ("config/inline-category-trailing-comma", INVALID,
     b'[order]\ncategories = [{ name = "a", items = ["x"], }]\n'),
    ("config/unquoted-topic", INVALID, b"[kafka]\ntopic = orders\n"),
    ("config/missing-value", INVALID, b"[kafka]\ntopic =\nretry_max = 1\n"),
    ("config/topic-twice", INVALID, b'[kafka]\ntopic = "a"\ntopic = "b"\n'),
    ("config/kafka-header-twice", INVALID, b'[kafka]\ntopic = "a"\n[kafka]\n'),
    ("config/retry-max-out-of-range", INVALID, b"[kafka]\nretry_max = 9223372036854775808\n"),
    ("config/bad-syntax-in-unused-table", INVALID, b'[extra]\nx = word\n[kafka]\ntopic = "t"\n'),
    ("config/category-array-after-static-array", INVALID,
     b'[order]\ncategories = []\n[[order.categories]]\nname = "a"\n'),
    ("config/category-as-table-then-array", INVALID,
     b'[order.categories]\nname = "a"\n[[order.categories]]\n'),
    ("config/crlf-lines", VALID,
     b'[kafka]\r\ntopic = "orders"\r\n# comment\r\nbrokers = [\r\n "a",\r\n]\r\n'),
    ("config/utf8-bom", VALID, b'\xef\xbb\xbf[kafka]\ntopic = "t"\n'),
]

VALUE_CASES = [
    ("values/every-type", VALID, b"""\
str = "text"
int = 42
float = 3.5
bool = false
odt = 1979-05-27T07:32:00Z
ldt = 1979-05-27T07:32:00
ld = 1979-05-27
lt = 07:32:00
arr = [1, "mixed", [2.5, []], { in = true }]
tab = { a = 1 }
"""),
    ("strings/basic-escapes", VALID,
     b's = "q\\" b\\\\ \\b\\t\\n\\f\\r \\u00e9 \\U0001F600 \\u0000 tab\there"\n'),
    ("strings/literal", VALID, b"s = 'C:\\Users\\n \"quoted\" \\u0041'\n"),
    ("strings/multi-line-basic", VALID, b'''\
s1 = """
Roses are red
Violets are blue"""
s2 = """\\
       The quick brown \\
       fox jumps over \\   \t
\t
       the lazy dog."""
s3 = """Here are two quotation marks: "". Simple enough."""
s4 = """Here are fifteen quotation marks: ""\\"""\\"""\\"""\\"""\\"."""
s5 = """"This," she said, "is just a pointless statement.\""""
s6 = """a""""
s7 = """a"""""
s8 = """crlf\r
kept\r
"""
'''),
    ("strings/multi-line-literal", VALID, b"\n".join([
        b"l1 = '''",
        b"The first newline is",
        b"trimmed in raw strings.",
        b"   All other whitespace",
        b"   is preserved. \\n \\",
        b"'''",
        b"l2 = '''Here are fifteen quotation marks: " + b'"' * 15 + b"'''",
        b"l3 = ''''That,' she said, 'is still pointless.''''",
        b"l4 = '''''a'''''",
        b"",
    ])),
    ("strings/line-ending-backslash-stops-at-unicode-space", VALID,
     'nbsp = """a\\\n\u00a0b"""\nideographic = """a\\ \n  \u3000b"""\nbom = """a\\\n\ufeff\nb"""\n'.encode()),
    ("strings/empty-forms", VALID, b"a = \"\"\nb = ''\nc = \"\"\"\"\"\"\nd = ''''''\n"),
    ("strings/c1-and-non-ascii", VALID, "s = \"\u0080\u009f ü 漢 𝄞\" # ümlaut 😀\n".encode()),
    ("strings/escape-e", INVALID, b's = "\\e"\n'),
    ("strings/escape-x", INVALID, b's = "\\x41"\n'),
    ("strings/escape-space", INVALID, b's = "\\ "\n'),
    ("strings/escape-capital-u-short", INVALID, b's = "\\U0041"\n'),
    ("strings/escape-u-short", INVALID, b's = "\\u41"\n'),
    ("strings/escape-surrogate", INVALID, b's = "\\uD800"\n'),
    ("strings/escape-beyond-unicode", INVALID, b's = "\\U00110000"\n'),
    ("strings/unterminated", INVALID, b's = "abc\nt = 1\n'),
    ("strings/literal-unterminated", INVALID, b"s = 'abc\n"),
    ("strings/multi-line-unterminated", INVALID, b's = """abc\n'),
    ("strings/six-closing-quotes", INVALID, b's = """a""""""\n'),
    ("strings/literal-four-quotes-inside", INVALID, b"s = '''a''''b'''\n"),
    ("strings/line-ending-backslash-then-text", INVALID, b's = """a\\  b"""\n'),
    ("strings/backslash-newline-in-basic", INVALID, b's = "a\\\nb"\n'),
    ("strings/raw-tab-allowed-raw-cr-not", INVALID, b's = "a\tb\rc"\n'),
    ("strings/newline-in-literal", INVALID, b"s = 'a\nb'\n"),
    ("integers/forms", VALID, b"""\
a = +99
b = 42
c = 0
d = -17
e = 1_000
f = 5_349_221
g = 53_49_221
h = 1_2_3_4_5
i = +0
j = -0
hex1 = 0xDEADBEEF
hex2 = 0xdeadbeef
hex3 = 0xdead_beef
oct1 = 0o01234567
oct2 = 0o755
bin1 = 0b11010110
max = 9223372036854775807
min = -9223372036854775808
hexmax = 0x7FFFFFFFFFFFFFFF
octmax = 0o777777777777777777777
binmax = 0b111111111111111111111111111111111111111111111111111111111111111
"""),
    ("integers/leading-zero", INVALID, b"a = 01\n"),
    ("integers/negative-leading-zero", INVALID, b"a = -01\n"),
    ("integers/double-underscore", INVALID, b"a = 1__0\n"),
    ("integers/trailing-underscore", INVALID, b"a = 10_\n"),
    ("integers/leading-underscore", INVALID, b"a = _10\n"),
    ("integers/hex-signed", INVALID, b"a = +0x1\n"),
    ("integers/hex-capital-prefix", INVALID, b"a = 0X1\n"),
    ("integers/hex-empty", INVALID, b"a = 0x\n"),
    ("integers/hex-underscore-after-prefix", INVALID, b"a = 0x_1\n"),
    ("integers/octal-digit-8", INVALID, b"a = 0o8\n"),
    ("integers/binary-digit-2", INVALID, b"a = 0b102\n"),
    ("integers/above-max", INVALID, b"a = 9223372036854775808\n"),
    ("integers/below-min", INVALID, b"a = -9223372036854775809\n"),
    ("integers/hex-above-max", INVALID, b"a = 0x8000000000000000\n"),
    ("integers/binary-above-max", INVALID, b"a = 0b1" + b"0" * 63 + b"\n"),
    ("integers/way-too-long", INVALID, b"a = " + b"9" * 400 + b"\n"),
    ("floats/forms", VALID, b"""\
a = +1.0
b = 3.1415
c = -0.01
d = 5e+22
e = 1e06
f = -2E-2
g = 6.626e-34
h = 224_617.445_991_228
i = 0e0
j = -0.0
k = +0.0
l = 1e-05
m = 0.1000000000000000055511151231257827
n = 9007199254740993.0
o = 5e-324
p = 1.7976931348623157e308
q = 1.7976931348623158e308
r = 2.4703282292062328e-324
s = 2.2250738585072011e-308
t = 0.30000000000000004
u = 123456789012345678901234567890.5e-10
sinf = inf
pinf = +inf
ninf = -inf
snan = nan
pnan = +nan
nnan = -nan
"""),
    ("floats/long-literal", VALID, b"a = 0." + b"0" * 200 + b"1\nb = 1" + b"0" * 200 + b".5\n"),
    ("floats/no-integer-part", INVALID, b"a = .5\n"),
    ("floats/no-fraction-digits", INVALID, b"a = 5.\n"),
    ("floats/dot-before-exponent", INVALID, b"a = 1.e5\n"),
    ("floats/exponent-empty", INVALID, b"a = 1e\n"),
    ("floats/underscore-before-exponent", INVALID, b"a = 1_e5\n"),
    ("floats/underscore-after-exponent", INVALID, b"a = 1e_5\n"),
    ("floats/leading-zero", INVALID, b"a = 00.5\n"),
    ("floats/capital-inf", INVALID, b"a = Inf\n"),
    ("floats/capital-nan", INVALID, b"a = NaN\n"),
    ("floats/infinity-word", INVALID, b"a = infinity\n"),
    # Floats are binary64; the standard does not say what a literal beyond its range gives.
    ("floats/overflow", UNSAID, b"a = 1e400\n"),
    ("floats/overflow-by-rounding", UNSAID, b"a = 1.7976931348623159e308\n"),
    ("floats/underflow", UNSAID, b"a = 1e-400\nb = -1e-400\n"),
    ("bools/forms", VALID, b"t = true\nf = false\n"),
    ("bools/capital", INVALID, b"a = True\n"),
    ("bools/prefix-only", INVALID, b"a = tru\n"),
    ("dates/forms", VALID, b"""\
odt1 = 1979-05-27T07:32:00Z
odt2 = 1979-05-27T00:32:00-07:00
odt3 = 1979-05-27T00:32:00.999999-07:00
odt4 = 1979-05-27 07:32:00Z
odt5 = 1979-05-27t07:32:00z
odt6 = 1979-05-27T07:32:00+00:00
odt7 = 1979-05-27T07:32:00.5+05:45
odt8 = 1979-05-27T00:32:00.123456789123Z
ldt1 = 1979-05-27T07:32:00
ldt2 = 1979-05-27T00:32:00.999999
ldt3 = 1979-05-27 00:32:00.1
ld1 = 1979-05-27
ld2 = 2000-02-29
ld3 = 0001-01-01
ld4 = 9999-12-31
lt1 = 07:32:00
lt2 = 00:32:00.999999
lt3 = 23:59:59.9999999999
"""),
    ("dates/time-without-seconds", INVALID, b"t = 07:32\n"),
    ("dates/datetime-without-seconds", INVALID, b"t = 1979-05-27T07:32Z\n"),
    ("dates/local-datetime-without-seconds", INVALID, b"t = 1979-05-27T07:32\n"),
    ("dates/february-30", INVALID, b"d = 2021-02-30\n"),
    ("dates/february-29-common-year", INVALID, b"d = 2021-02-29\n"),
    ("dates/february-29-century", INVALID, b"d = 2100-02-29\n"),
    ("dates/april-31", INVALID, b"d = 2021-04-31\n"),
    ("dates/month-13", INVALID, b"d = 1979-13-01\n"),
    ("dates/day-0", INVALID, b"d = 1979-01-00\n"),
    ("dates/hour-24", INVALID, b"t = 24:00:00\n"),
    ("dates/minute-60", INVALID, b"t = 00:60:00\n"),
    ("dates/second-61", INVALID, b"t = 00:00:61\n"),
    ("dates/one-digit-month", INVALID, b"d = 1979-5-27\n"),
    ("dates/one-digit-hour", INVALID, b"t = 7:32:00\n"),
    ("dates/empty-fraction", INVALID, b"t = 00:00:00.\n"),
    ("dates/fraction-before-offset-empty", INVALID, b"t = 1979-05-27T07:32:00.Z\n"),
    ("dates/offset-without-colon", INVALID, b"t = 1979-05-27T07:32:00+0700\n"),
    ("dates/offset-hour-24", INVALID, b"t = 1979-05-27T07:32:00+24:00\n"),
    ("dates/offset-minute-60", INVALID, b"t = 1979-05-27T07:32:00+01:60\n"),
    ("dates/two-spaces-between", INVALID, b"t = 1979-05-27  07:32:00\n"),
]

TABLE_CASES = [
    ("tables/headers-and-dotted-keys", VALID, b"""\
name = "root"
site."google.com" = true
3.14159 = "pi"
a . b . c = 1
"quoted key" = 2
'literal "key"' = 3
"" = "empty quoted key is allowed"
1234 = "bare digits"
-_ = "dash underscore"
[dog."tater.man"]
type.name = "pug"
[ j . "k" . 'l' ]  # whitespace around the dots
[x.y.z.w]
[x]
[fruit]
apple.color = "red"
apple.taste.sweet = true
[fruit.apple.texture]
smooth = true
"""),
    ("tables/arrays-of-tables", VALID, b"""\
[[products]]
name = "Hammer"
sku = 738594937
[[products]]
[[products]]
name = "Nail"
color = "gray"
[[fruits]]
name = "apple"
[fruits.physical]
color = "red"
[[fruits.varieties]]
name = "red delicious"
[[fruits.varieties]]
name = "granny smith"
[[fruits]]
name = "banana"
[[fruits.varieties]]
name = "plantain"
[[ spaced ]]
"""),
    ("tables/inline", VALID, b"""\
name = { first = "Tom", last = "Preston-Werner" }
point = { x = 1, y = 2 }
animal = { type.name = "pug", type.size = "small" }
empty = {}
nested = { a = { b = { c = [ { d = 1 }, {} ] } } }
arr = [ { x = 1 }, { x = 2 }, ]
"""),
    ("tables/super-table-after-sub-table", VALID, b"[x.y.z]\nw = 1\n[x]\nv = 2\n"),
    ("tables/header-under-dotted-keys", VALID, b"[a]\nb.c = 1\n[a.b.d]\ne = 2\n"),
    ("tables/array-of-tables-under-dotted-keys", VALID, b"a.b = 1\n[[a.c]]\n"),
    ("tables/sub-table-of-last-array-element", VALID, b"[[a]]\nx = 1\n[a.b]\ny = 1\n[[a]]\n[a.b]\ny = 2\n"),
    ("tables/same-key-different-tables", VALID, b"[a]\nk = 1\n[b]\nk = 2\n[b.a]\nk = 3\n"),
    ("tables/empty-documents", VALID, b""),
    ("tables/whitespace-and-comments-only", VALID, b"  \t\n# only a comment\n\n#\n"),
    ("tables/no-final-newline", VALID, b"a = 1 # end"),
    ("tables/deep-dotted-key", VALID, b"a" + b".a" * 300 + b" = 1\n"),
    ("tables/deep-nesting-100", VALID, b"a = " + b"[" * 100 + b"]" * 100 + b"\n"),
    ("tables/deep-nesting-256", VALID, b"a = " + b"[" * 256 + b"]" * 256 + b"\n"),
    ("tables/deep-array-nesting-300", VALID, b"a = " + b"[" * 300 + b"]" * 300 + b"\n"),
    ("tables/deep-inline-nesting-300", VALID, b"a = " + b"{b=" * 300 + b"1" + b"}" * 300 + b"\n"),
    # The header creates a.b implicitly; whether dotted keys may then add to it is not spelled out.
    ("tables/dotted-key-into-implicit-table", UNSAID, b"[a.b.c]\n[a]\nb.x = 1\n"),
    ("tables/defined-twice", INVALID, b"[a]\nb = 1\n[a]\nc = 2\n"),
    ("tables/super-table-defined-twice", INVALID, b"[a.b]\n[a]\n[a]\n"),
    ("tables/header-redefines-dotted-table", INVALID, b"[fruit]\napple.color = 'red'\n[fruit.apple]\n"),
    ("tables/header-redefines-top-level-dotted", INVALID, b"a.b.c = 1\n[a.b]\n"),
    ("tables/header-redefines-dotted-elsewhere", INVALID, b"[x]\na.b = 1\n[y]\n[x.a]\n"),
    ("tables/dotted-key-extends-header-table", INVALID, b"[a.b]\nc = 1\n[a]\nb.d = 2\n"),
    ("tables/header-redefines-key", INVALID, b"a = 1\n[a]\n"),
    ("tables/dotted-key-through-value", INVALID, b"a.b = 1\na.b.c = 2\n"),
    ("tables/key-redefined", INVALID, b"a = 1\na = 2\n"),
    ("tables/key-redefined-quoted", INVALID, b'a = 1\n"a" = 2\n'),
    ("tables/key-redefined-as-table-by-dotted", INVALID, b"a = 1\na.b = 2\n"),
    ("tables/header-into-inline-table", INVALID, b"a = { b = 1 }\n[a.c]\n"),
    ("tables/dotted-key-into-inline-table", INVALID, b"a = { b = 1 }\na.c = 2\n"),
    ("tables/dotted-key-into-nested-inline-table", INVALID, b"a = { b = { c = 1 } }\na.b.d = 2\n"),
    ("tables/header-into-nested-inline-table", INVALID, b"a = { b = {} }\n[a.b]\n"),
    ("tables/inline-key-redefined", INVALID, b"a = { b = 1, b = 2 }\n"),
    ("tables/inline-dotted-then-value", INVALID, b"a = { b.c = 1, b = 2 }\n"),
    ("tables/inline-closed-to-later-inline-key", INVALID, b"a = { b = { c = 1 }, b.d = 2 }\n"),
    ("tables/inline-newline", INVALID, b"a = { b = 1,\nc = 2 }\n"),
    ("tables/inline-trailing-comma", INVALID, b"a = { b = 1, }\n"),
    ("tables/inline-missing-comma", INVALID, b"a = { b = 1 c = 2 }\n"),
    ("tables/array-of-tables-after-static-array", INVALID, b"a = []\n[[a]]\n"),
    ("tables/array-of-tables-after-inline-table-array", INVALID, b"a = [{ b = 1 }]\n[[a]]\n"),
    ("tables/header-into-static-array", INVALID, b"a = [{}]\n[a.b]\n"),
    ("tables/table-then-array-of-tables", INVALID, b"[a]\n[[a]]\n"),
    ("tables/array-of-tables-then-table", INVALID, b"[[a]]\n[a]\n"),
    ("tables/implicit-table-then-array-of-tables", INVALID, b"[a.b]\n[[a]]\n"),
    ("tables/sub-table-twice-in-one-element", INVALID, b"[[a]]\n[a.b]\n[a.b]\n"),
    ("tables/empty-header", INVALID, b"[]\n"),
    ("tables/empty-array-header", INVALID, b"[[]]\n"),
    ("tables/split-array-brackets", INVALID, b"[ [a] ]\n"),
    ("tables/unclosed-header", INVALID, b"[a\nb = 1\n"),
    ("tables/header-trailing-dot", INVALID, b"[a.]\n"),
    ("tables/key-after-header-on-same-line", INVALID, b"[a] b = 1\n"),
    ("tables/bare-key-non-ascii", INVALID, "é = 1\n".encode()),
    ("tables/key-with-space", INVALID, b"a b = 1\n"),
    ("tables/empty-bare-key", INVALID, b" = 1\n"),
    ("tables/key-without-equals", INVALID, b"a 1\n"),
    ("tables/two-values-on-a-line", INVALID, b"a = 1 b = 2\n"),
    ("tables/value-without-key-newline", INVALID, b"a =\n1\n"),
    ("arrays/forms", VALID, b"""\
integers = [ 1, 2, 3 ]
colors = [ "red", "yellow", "green" ]
nested_arrays_of_ints = [ [ 1, 2 ], [3, 4, 5] ]
nested_mixed_array = [ [ 1, 2 ], ["a", "b", "c"] ]
string_array = [ "all", 'strings', \"\"\"are the same\"\"\", '''type''' ]
numbers = [ 0.1, 0.2, 0.5, 1, 2, 5 ]
contributors = [
  "Foo Bar <foo@example.com>",
  { name = "Baz Qux", email = "bazqux@example.com", url = "https://example.com/bazqux" }
]
integers2 = [
  1, 2, 3
]
integers3 = [
  1,
  2, # this is ok
]
with_comments = [ # open
  # alone
  1 # after
  , # comma
] # close
"""),
    ("arrays/missing-comma", INVALID, b"a = [1 2]\n"),
    ("arrays/only-comma", INVALID, b"a = [,]\n"),
    ("arrays/double-comma", INVALID, b"a = [1,,2]\n"),
    ("arrays/unclosed", INVALID, b"a = [1, 2\nb = 3\n"),
]

ENCODING_CASES = [
    ("encoding/nul-in-value", INVALID, b"a = 1\n\x00\n"),
    ("encoding/nul-in-comment", INVALID, b"a = 1 # \x00\n"),
    ("encoding/utf16-le", INVALID, "a = 1\n".encode("utf-16-le")),
    ("encoding/utf16-le-bom", INVALID, b"\xff\xfe" + "a = 1\n".encode("utf-16-le")),
    ("encoding/utf16-bom-then-utf8", INVALID, b"\xff\xfea = 1\n"),
    ("encoding/bom-only", VALID, b"\xef\xbb\xbf"),
    ("encoding/bom-in-middle", INVALID, b"a = 1\n\xef\xbb\xbfb = 2\n"),
    ("encoding/invalid-byte-in-comment", INVALID, b"# \xff\n"),
    ("encoding/invalid-byte-in-string", INVALID, b's = "\xc3"\n'),
    ("encoding/overlong", INVALID, b"# \xc0\xaf\n"),
    ("encoding/encoded-surrogate", INVALID, b"# \xed\xa0\x80\n"),
    ("encoding/beyond-unicode", INVALID, b"# \xf4\x90\x80\x80\n"),
    ("encoding/truncated-sequence-at-end", INVALID, b"# \xe6\xbc"),
    ("encoding/control-in-comment", INVALID, b"# a\x01\n"),
    ("encoding/del-in-comment", INVALID, b"# a\x7f\n"),
    ("encoding/del-in-string", INVALID, b's = "a\x7fb"\n'),
    ("encoding/del-in-literal", INVALID, b"s = 'a\x7fb'\n"),
    ("encoding/control-in-quoted-key", INVALID, b'"a\x01" = 1\n'),
    ("encoding/form-feed-as-whitespace", INVALID, b"a =\x0c1\n"),
    ("encoding/bare-cr-in-comment", INVALID, b"# a\rb\n"),
    ("encoding/bare-cr-at-end", INVALID, b"a = 1\r"),
    ("encoding/bare-cr-in-multi-line-string", INVALID, b's = """a\rb"""\n'),
]

def fileCases():
    """The project's other TOML documents: the example configuration and the fuzz seeds, all
    valid TOML 1.0.0."""
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    paths = [os.path.join(root, "config.toml.example")]
    seeds = os.path.join(root, "fuzz", "toml", "corpus")
    if os.path.isdir(seeds):
        paths += [os.path.join(seeds, name) for name in sorted(os.listdir(seeds))]
    cases = []
    for path in paths:
        if os.path.isfile(path):
            with open(path, "rb") as f:
                cases.append(("file/" + os.path.relpath(path, root), VALID, f.read()))
    return cases


CASES = CONFIG_CASES + VALUE_CASES + TABLE_CASES + ENCODING_CASES + fileCases()
