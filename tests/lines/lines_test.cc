/*
 * Checks the parts of the command-line tool that need neither a broker nor a file: option parsing,
 * the edit distance between names, and the recognition of a Kafka 4 broker from its ApiVersions
 * list. The parser tests pass words through one helper and compare either the whole Command or the
 * exact error text, so a reworded message has to be changed here too. The remaining tests call
 * their functions directly on literal tables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lines/check.h"
#include "lines/command_line.h"
#include "lines/connect.h"

namespace op::lines {
namespace {

// The words exclude the program name, so an empty list means a call without arguments. They are
// views of string literals, which outlive the by-value vector.
Result<Command> parse(std::vector<std::string_view> args) {
  return parseCommandLine(args);
}

TEST(CommandLine, AcceptedForms) {
  struct Case {
    std::vector<std::string_view> args;
    // Compared as a whole: fields a row leaves out must keep their defaults, which also catches an
    // option that sets a field it should not.
    Command expected;
  };
  // The seed 18446744073709551615 is the largest 64-bit unsigned value. --version ends the parsing
  // at once, which is why the unknown option after it raises no error.
  const Case cases[] = {
      {{}, {}},
      {{"-n", "5"}, {.count = 5}},
      {{"-n5", "--seed=7", "f.toml"}, {.count = 5, .seed = 7, .file = "f.toml"}},
      {{"--count", "0", "--seed", "18446744073709551615"},
       {.count = 0, .seed = 18446744073709551615u}},
      {{"--check", "--strict", "--connect", "f"},
       {.mode = Mode::Check, .strict = true, .connect = true, .file = "f"}},
      {{"--", "-n"}, {.file = "-n"}},  // after "--" a file name may start with a dash
      {{"-n", "3", "--help"}, {.mode = Mode::Help, .count = 3}},
      {{"--version", "--bogus"}, {.mode = Mode::Version}},  // takes effect where it stands
  };
  for (const Case& c : cases) {
    auto command = parse(c.args);
    // Must be an ASSERT: reading *command without a value is undefined behaviour.
    ASSERT_TRUE(command.has_value()) << c.args.size() << ": " << command.error().text;
    EXPECT_EQ(*command, c.expected) << c.args.size();
  }
}

TEST(CommandLine, UsageErrorsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  // One above the largest seed is refused instead of wrapping round to 0. A word after -n is taken
  // as its value even if it starts with a dash, so "-3" is reported as a bad number and not as an
  // unknown option.
  const Case cases[] = {
      {{"--chek"}, "unknown option '--chek'"},
      {{"-n"}, "-n needs a value"},
      {{"-n", "-3"}, "-n needs an unsigned decimal number, not '-3'"},
      {{"--count=1e3"}, "--count needs an unsigned decimal number, not '1e3'"},
      {{"--seed", "18446744073709551616"},
       "--seed needs an unsigned decimal number, not '18446744073709551616'"},
      {{"--seed", " 1"}, "--seed needs an unsigned decimal number, not ' 1'"},
      {{"a", "b"}, "more than one FILE: 'b'"},
      {{"--check", "-n", "1"}, "-n, --count and --seed are for the preview, not --check"},
      {{"--strict"}, "--strict and --connect go with --check"},
  };
  for (const Case& c : cases) {
    auto command = parse(c.args);
    ASSERT_FALSE(command.has_value()) << c.error;
    EXPECT_EQ(command.error().text, c.error);
  }
}

TEST(CommandLine, SendTakesItsOptionsAndDefaultsToTenThousandMessages) {
  using namespace std::chrono_literals;
  struct Case {
    std::vector<std::string_view> args;
    Command expected;
  };
  // The default of 10,000 applies only if neither -n nor --duration is given; with a duration
  // alone the count is 0. Options that belong to --send may come before it, so whether they fit
  // the mode can be judged only after all words are read.
  const Case cases[] = {
      {{"--send"}, {.mode = Mode::Send, .count = 10'000}},
      {{"--send", "-n", "0"}, {.mode = Mode::Send, .count = 0}},
      {{"--send", "--duration", "1m30s"}, {.mode = Mode::Send, .count = 0, .duration = 90s}},
      {{"--send", "-n0", "--duration=2s"}, {.mode = Mode::Send, .count = 0, .duration = 2s}},
      {{"--json", "--rate", "2.5", "--producers=16", "--progress", "0", "--seed", "3", "--send",
        "f.toml"},
       {.mode = Mode::Send,
        .count = 10'000,
        .seed = 3,
        .file = "f.toml",
        .rate = 2.5,
        .producers = 16,
        .progress = 0s,
        .json = true}},
      {{"--send", "--rate", ".5", "--progress", "500ms"},
       {.mode = Mode::Send, .count = 10'000, .rate = 0.5, .progress = 500ms}},
  };
  for (const Case& c : cases) {
    auto command = parse(c.args);
    ASSERT_TRUE(command.has_value()) << c.args.size() << ": " << command.error().text;
    EXPECT_EQ(*command, c.expected) << c.args.size();
  }
}

TEST(CommandLine, SendUsageErrors) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  // Only a nonzero count clashes with --duration, as "-n0" is accepted above. Zero is a valid
  // --progress, meaning none, but not a valid --duration, and a bare "10" fails for want of a
  // unit.
  const Case cases[] = {
      {{"--send", "-n", "5", "--duration", "1s"}, "-n and --duration do not go together"},
      {{"--send", "--duration", "0"},
       "--duration needs a duration above zero such as 30s, not '0'"},
      {{"--send", "--duration", "10"},
       "--duration needs a duration above zero such as 30s, not '10'"},
      {{"--send", "--progress", "-1s"},
       "--progress needs a duration such as 5s (0: none), not '-1s'"},
      {{"--send", "--rate", "-5"}, "--rate needs a number of messages per second, not '-5'"},
      {{"--send", "--rate", "1e3"}, "--rate needs a number of messages per second, not '1e3'"},
      {{"--send", "--rate", "1.2.3"}, "--rate needs a number of messages per second, not '1.2.3'"},
      {{"--send", "--producers", "0"}, "--producers needs a number of at least 1, not '0'"},
      {{"--send", "--producers"}, "--producers needs a value"},
      {{"--rate", "10"}, "--rate goes with --send"},
      {{"--json", "-n", "3"}, "--json goes with --send"},
      {{"--send", "--check"}, "--check and --send do not go together"},
      {{"--send", "--connect"}, "--strict and --connect go with --check"},
  };
  for (const Case& c : cases) {
    auto command = parse(c.args);
    ASSERT_FALSE(command.has_value()) << c.error;
    EXPECT_EQ(command.error().text, c.error);
  }
}

TEST(FoldedEditDistance, CountsEditsOfCodePointsUnderCaseFolding) {
  struct Case {
    std::string_view a, b;
    size_t distance;
  };
  // Plain insert, delete and replace steps would make "sned" to "send" 2 edits; the exchange makes
  // it 1. Counting bytes would make "itéms" to "items" 2, as é takes two bytes in UTF-8. Folding
  // has to reach beyond ASCII for "ÉTÉ" to equal "été".
  const Case cases[] = {
      {"send_interval", "send_interval", 0},
      {"Send_Interval", "send_interval", 0},
      {"sned_interval", "send_interval", 1},  // an exchange of neighbours is one edit
      {"categorie", "categories", 1},
      {"scroes", "scores", 1},
      {"topc", "topic", 1},
      {"brokres", "brokers", 1},
      {"retry", "retry_max", 4},
      {"", "name", 4},
      {"ÉTÉ", "été", 0},
      {"itéms", "items", 1},  // é is one code point
  };
  for (const Case& c : cases) {
    EXPECT_EQ(foldedEditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    // The distance must not depend on which name comes first.
    EXPECT_EQ(foldedEditDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

TEST(Kafka4Sign, FromTheApiVersionsListsOfRealBrokers) {
  using kafka::wire::ApiVersionRange;
  // Excerpts of the lists that 3.9.2, 4.0.1 and 4.3.1 brokers gave (key, min, max).
  const std::vector<ApiVersionRange> v3_9{
      {0, 0, 11}, {1, 0, 17}, {18, 0, 4}, {80, 0, 0}, {81, 0, 0}};
  // Differs from the 3.9 list only in the maximum of key 0 and the minimum of key 1. Keys 80 and
  // 81 are in both lists, so they cannot be the sign.
  const std::vector<ApiVersionRange> v4_0{
      {0, 0, 12}, {1, 4, 17}, {18, 0, 4}, {80, 0, 0}, {81, 0, 0}};
  // Without key 1 its raised minimum cannot give the answer, so another entry must.
  const std::vector<ApiVersionRange> v4_3_withoutFetch{
      {0, 0, 13}, {18, 0, 4}, {76, 1, 1}, {92, 0, 0}};
  EXPECT_FALSE(listsKafka4Keys(v3_9));
  EXPECT_TRUE(listsKafka4Keys(v4_0));
  EXPECT_TRUE(listsKafka4Keys(v4_3_withoutFetch));
  // Keys 82 and 93 alone do not count as a sign, so a test for just any high key number would fail
  // here.
  EXPECT_FALSE(listsKafka4Keys(std::vector<ApiVersionRange>{{82, 0, 0}, {93, 0, 0}}));
}

}  // namespace
}  // namespace op::lines
