#pragma once
// The command line of order-lines:
//   order-lines [-n N | --count N] [--seed S] [FILE]          preview (the default)
//   order-lines --check [--strict] [--connect] [FILE]         check
//   order-lines --send [-n N | --duration D] [--rate R] [--producers C] [--progress D]
//               [--seed S] [--json] [FILE]                    load test
//   order-lines --help | --version
// Values follow their option as the next argument or after "=" (--count=5, --seed=7); -n also
// takes its value attached (-n5). N and S are unsigned 64-bit decimal numbers. "--" ends the
// options; at most one FILE. --help and --version take effect where they stand. Pure.
// With --send: N defaults to 10,000 (0: until D has passed or a signal; -n N > 0 and --duration
// do not go together); D is a duration text as SEND_INTERVAL takes it, above zero for
// --duration, zero or above for --progress; R is a decimal number of messages per second (0: no
// pacing); C is at least 1.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace op::lines {

enum class Mode { Preview, Check, Send, Help, Version };

struct Command {
  Mode mode = Mode::Preview;
  uint64_t count = 10;  // 0: until interrupted or until the output closes
  std::optional<uint64_t> seed{};
  bool strict = false;
  bool connect = false;
  std::optional<std::string> file{};  // nullopt: config.toml in the working directory
  // The load test's options (Mode::Send).
  std::optional<std::chrono::nanoseconds> duration{};
  double rate = 0;  // messages per second, all producers together; 0: as fast as they can
  uint64_t producers = 1;
  std::chrono::nanoseconds progress = std::chrono::seconds(5);  // 0: no progress lines
  bool json = false;

  bool operator==(const Command&) const = default;
};

// The arguments after the program's name. On a usage error the text says what is wrong, e.g.
// "unknown option '--chek'" or "-n needs an unsigned decimal number, not '-3'".
Result<Command> parseCommandLine(std::span<const std::string_view> args);

}  // namespace op::lines
