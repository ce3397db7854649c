/*
 * Turns the arguments into a Command in one walk from left to right, then judges the combination
 * of options after the walk. An option's value is fetched by valueOf, which shares the position
 * at_ with the loop in parse, and is then converted and stored. Flags local to parse remember what
 * was given, because options may come in either order and a conflict shows only at the end. The
 * first problem found ends the parse with a usage error in place of a Command.
 */
#include "lines/command_line.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "app/duration.h"

namespace op::lines {
namespace {

// Messages of a load test without -n or --duration.
constexpr uint64_t kSendCount = 10'000;

// Takes digits only, leading zeros included, up to 18446744073709551615; one more overflows,
// from_chars reports it in ec, and the result is nullopt.
std::optional<uint64_t> unsignedDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;  // no sign, no blank, no prefix
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Digits with an optional fraction ("1000", "2.5", ".5"), no sign or exponent.
std::optional<double> unsignedDecimalNumber(std::string_view text) {
  size_t digits = 0;
  size_t points = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return std::nullopt;
    }
  }
  // Refuses "" and "." for want of a digit, and "1.2.3" for its second point. The loop above has
  // already refused "inf" and "1e5", which from_chars would accept.
  if (digits == 0 || points > 1) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::unexpected<Error> usageError(std::string text) {
  return std::unexpected(configurationError(std::move(text)));
}

// Walks the arguments, taking each option's value from the next argument or after "=".
class Parser {
 public:
  explicit Parser(std::span<const std::string_view> args) : args_(args) {}

  Result<Command> parse() {
    Command command;
    bool check = false;
    bool send = false;
    bool previewOption = false;  // -n or --seed given
    // Kept apart from the count itself, since "-n 10" equals the preview's default and could not
    // be told from no -n at all.
    bool countGiven = false;
    const char* sendOption = nullptr;  // the first option that only --send takes
    bool optionsEnd = false;
    for (; at_ < args_.size(); ++at_) {
      std::string_view arg = args_[at_];
      // A lone "-" and an empty argument count as FILE; after "--" so does everything, even
      // "--check" or a second "--".
      if (optionsEnd || arg == "-" || !arg.starts_with('-')) {
        if (command.file) return usageError("more than one FILE: '" + std::string(arg) + "'");
        command.file = std::string(arg);
        continue;
      }
      if (arg == "--") {
        optionsEnd = true;
      } else if (arg == "--help" || arg == "-h") {
        // Returning here skips the later arguments and the combination checks: "--check --send
        // --help" gives Help, but an unknown option before --help is still an error.
        command.mode = Mode::Help;
        return command;
      } else if (arg == "--version") {
        command.mode = Mode::Version;
        return command;
      } else if (arg == "--check") {
        check = true;
      } else if (arg == "--send") {
        send = true;
      } else if (arg == "--json") {
        command.json = true;
        // The first such option is kept, so that the message about a missing --send names the one
        // that came first.
        sendOption = sendOption ? sendOption : "--json";
      } else if (auto value = valueOf(arg, "", "--duration")) {
        if (!*value) return std::unexpected((*value).error());
        auto duration = parseDuration(**value);
        if (!duration || duration->count() <= 0)
          return usageError("--duration needs a duration above zero such as 30s, not '" +
                            std::string(**value) + "'");
        command.duration = *duration;
        sendOption = sendOption ? sendOption : "--duration";
      } else if (auto value = valueOf(arg, "", "--progress")) {
        if (!*value) return std::unexpected((*value).error());
        auto progress = parseDuration(**value);
        if (!progress || progress->count() < 0)
          return usageError("--progress needs a duration such as 5s (0: none), not '" +
                            std::string(**value) + "'");
        command.progress = *progress;
        sendOption = sendOption ? sendOption : "--progress";
      } else if (auto value = valueOf(arg, "", "--rate")) {
        if (!*value) return std::unexpected((*value).error());
        auto rate = unsignedDecimalNumber(**value);
        if (!rate)
          return usageError("--rate needs a number of messages per second, not '" +
                            std::string(**value) + "'");
        command.rate = *rate;
        sendOption = sendOption ? sendOption : "--rate";
      } else if (auto value = valueOf(arg, "", "--producers")) {
        if (!*value) return std::unexpected((*value).error());
        auto producers = unsignedDecimal(**value);
        if (!producers || *producers == 0)
          return usageError("--producers needs a number of at least 1, not '" +
                            std::string(**value) + "'");
        command.producers = *producers;
        sendOption = sendOption ? sendOption : "--producers";
      } else if (arg == "--strict") {
        command.strict = true;
      } else if (arg == "--connect") {
        command.connect = true;
      } else if (auto value = valueOf(arg, "-n", "--count")) {
        if (!*value) return std::unexpected((*value).error());
        auto count = unsignedDecimal(**value);
        // A repeated option overwrites the earlier value, so "-n 5 -n 7" gives 7.
        if (!count) return badNumber(arg, **value);
        command.count = *count;
        previewOption = true;
        countGiven = true;
      } else if (auto value = valueOf(arg, "", "--seed")) {
        if (!*value) return std::unexpected((*value).error());
        auto seed = unsignedDecimal(**value);
        if (!seed) return badNumber(arg, **value);
        command.seed = *seed;
        previewOption = true;
      } else {
        return usageError("unknown option '" + std::string(arg) + "'");
      }
    }
    if (check && send) return usageError("--check and --send do not go together");
    // --send passes this test, as a load test takes -n and --seed too.
    if (check && previewOption)
      return usageError("-n, --count and --seed are for the preview, not --check");
    if (!check && (command.strict || command.connect)) {
      return usageError("--strict and --connect go with --check");
    }
    if (!send && sendOption) return usageError(std::string(sendOption) + " goes with --send");
    // "-n 0 --duration 30s" is allowed, because a count of 0 sets no limit that could compete with
    // the duration.
    if (send && command.duration && countGiven && command.count != 0)
      return usageError("-n and --duration do not go together");
    if (check) command.mode = Mode::Check;
    if (send) {
      command.mode = Mode::Send;
      // Replaces the preview's default of 10: a duration alone gives 0, neither option gives
      // 10,000.
      if (!countGiven) command.count = command.duration ? 0 : kSendCount;
    }
    return command;
  }

 private:
  // For an option with a value (short form `shortName`, may be empty; long form `longName`):
  // nullopt when `arg` is not that option, else the value or a usage error.
  std::optional<Result<std::string_view>> valueOf(std::string_view arg, std::string_view shortName,
                                                  std::string_view longName) {
    std::string_view name;
    std::optional<std::string_view> inline_;
    if (arg == longName || (!shortName.empty() && arg == shortName)) {
      name = arg;
    } else if (arg.starts_with(std::string(longName) + "=")) {
      // The "=" is part of the match, so "--counts" is not taken for --count. "--count=" yields an
      // empty value, which the number parser refuses, and the next argument is left alone.
      name = longName;
      inline_ = arg.substr(longName.size() + 1);
    } else if (!shortName.empty() && arg.starts_with(shortName)) {
      name = shortName;
      inline_ = arg.substr(shortName.size());
    } else {
      return std::nullopt;
    }
    if (inline_) return Result<std::string_view>(*inline_);
    if (at_ + 1 == args_.size()) {
      return Result<std::string_view>(usageError(std::string(name) + " needs a value"));
    }
    // Moves at_ onto the value, and the loop's own step then passes it. The value is taken even if
    // it looks like an option: "-n --check" fails as a bad number.
    return Result<std::string_view>(args_[++at_]);
  }

  static std::unexpected<Error> badNumber(std::string_view arg, std::string_view value) {
    // Cuts the value off the argument to name the option: "--count=x" becomes "--count", and
    // "-n5x" becomes "-n" in the next step.
    std::string_view name = arg.substr(0, arg.find('='));
    if (name.starts_with("-n")) name = "-n";
    return usageError(std::string(name) + " needs an unsigned decimal number, not '" +
                      std::string(value) + "'");
  }

  std::span<const std::string_view> args_;
  // Nothing resets this, so a Parser is good for one parse.
  size_t at_ = 0;
};

}  // namespace

// The Command owns its file name as a string, so it does not depend on args afterwards.
Result<Command> parseCommandLine(std::span<const std::string_view> args) {
  return Parser(args).parse();
}

}  // namespace op::lines
