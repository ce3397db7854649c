// order-lines: previews the order lines that order-producer would send for a configuration, and
// checks a configuration and the environment before the producer is deployed with them.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/fatal_texts.h"
#include "common/blocking_write.h"
#include "common/random_source.h"
#include "common/system_error_text.h"
#include "config/load_config.h"
#include "lines/check.h"
#include "lines/command_line.h"
#include "lines/preview.h"
#include "lines/send_mode.h"
#include "order/order_vocabulary.h"
#include "order/vocabulary.h"

namespace {

constexpr std::string_view kUsageLine =
    "usage: order-lines [-n N] [--seed S] [FILE] | --check [--strict] [--connect] [FILE]\n"
    "       order-lines --send [-n N | --duration D] [--rate R] [--producers C] [--progress D]\n"
    "                   [--seed S] [--json] [FILE]\n";

constexpr std::string_view kHelp = R"(
Shows the order lines that order-producer would send for a configuration file, or checks the
file and the environment before the producer is started with them. FILE is read exactly as the
producer reads its config.toml; without FILE, config.toml in the working directory (a missing
default file is the producer's "no file" case; a FILE named here must exist).

Preview (the default): order lines on standard output, one per line.
  -n, --count N   how many lines (default 10); 0: until interrupted or the output closes
  --seed S        the same lines on every run for the same file, seed and date
                  (S: an unsigned 64-bit decimal number); without it, seeded unpredictably

Check:
  --check         report every finding on standard error, one per line, then print the
                  producer's start-up settings line on standard output; no order lines
  --strict        warnings (unknown keys, passed-over variables, ...) fail the check too
  --connect       also open a producer with the resolved settings and list the topic's
                  partitions and leaders; nothing is sent

Load test:
  --send          send order lines with the producer's settings, one message at a time per
                  producer, and print a summary (counts, rates, latency percentiles, failure
                  texts) on standard output; progress and the start-up line on standard error
  -n, --count N   how many messages in all (default 10000); 0: until --duration or a signal
  --duration D    send until D has passed (a duration as SEND_INTERVAL takes it: 30s, 2m)
  --rate R        messages per second, all producers together (default 0: as fast as they
                  can); send k is due at start + k/R
  --producers C   C producers, each on its own thread and connections (default 1)
  --progress D    a progress line every D (default 5s; 0: none)
  --seed S        with one producer, the preview's lines for S; with several, one source each
  --json          the summary as one JSON object
  SIGINT or SIGTERM stops new sends; the ones under way finish and the summary is printed.

  --help          this text
  --version       the program's version

Environment: KAFKA_BROKERS, KAFKA_TOPIC, SEND_INTERVAL, KAFKA_VERSION, KAFKA_RETRY_MAX and
KAFKA_RETRY_BACKOFF_MS, as order-producer reads them; TZ gives the lines' date.

Exit status: 0 success (check: nothing stops the producer); 1 a load failure, a vocabulary that
cannot give a line, a failed write, or a check that found a fatal problem (with --strict: any
warning; with --connect: also a cluster that did not answer; with --send: a failed send or
producers that could not be opened); 2 a usage error.

Examples:
  order-lines -n 5
  order-lines -n 1000 --seed 1 /etc/order-producer/config.toml | kcat -P -b host:9092 -t orders
  order-lines --check --strict /etc/order-producer/config.toml
  KAFKA_BROKERS=host:9092 order-lines --check --connect config.toml
  KAFKA_BROKERS=host:9092 order-lines --send --duration 30s --rate 1000 --producers 4 config.toml
)";

// Writes `text` whole; false when that failed, after saying why on standard error (unless that
// is what failed). A reader that went away (EPIPE, as with `| head`) is no failure: the output
// is simply not wanted any more.
bool writeText(int fd, std::string_view text) {
  if (op::writeAllBlocking(fd, text) || errno == EPIPE) return true;
  const int reason = errno;
  if (fd != 2) op::writeAllBlocking(2, "order-lines: write: " + op::systemErrorText(reason) + "\n");
  return false;
}

bool writeLines(int fd, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    if (!line.ends_with('\n')) text += '\n';
  }
  return text.empty() || writeText(fd, text);
}

int preview(const op::lines::Command& command) {
  std::vector<std::string> notices;
  op::LogLine log = [&](std::string_view message) { notices.emplace_back(message); };
  auto cfg = command.file
                 ? op::loadConfigFrom(*command.file, log, {.requireFile = true, .keys = {}})
                 : op::loadConfig(log);
  const bool noticesWritten = writeLines(2, notices);
  if (!cfg) {
    writeLines(2, {std::string(op::kLoadFailedText) + cfg.error().text});
    return 1;
  }
  if (auto problem = op::findVocabularyProblem(*cfg)) {
    writeLines(2, {op::vocabularyProblemMessage(*problem)});
    return 1;
  }
  const op::OrderVocabulary vocabulary(*cfg);
  if (command.seed) op::seedRandomSource(*command.seed);
  if (auto written = op::lines::writePreview(vocabulary, command.count, 1); !written) {
    writeLines(2, {"order-lines: " + written.error().text});
    return 1;
  }
  return noticesWritten ? 0 : 1;
}

int check(const op::lines::Command& command) {
  auto report = op::lines::runCheck({.file = command.file, .connect = command.connect},
                                    op::lines::processVariables());
  const bool findingsWritten = writeLines(2, report.findings);
  const bool reportWritten = writeLines(1, report.report);
  return findingsWritten && reportWritten ? report.exitStatus(command.strict) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away shows as EPIPE on the write, which every mode takes calmly.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto command = op::lines::parseCommandLine(args);
  if (!command) {
    writeText(2, "order-lines: " + command.error().text + "\n" + std::string(kUsageLine) +
                     "Try 'order-lines --help' for more.\n");
    return 2;
  }
  switch (command->mode) {
    case op::lines::Mode::Help:
      return writeText(1, std::string(kUsageLine) + std::string(kHelp)) ? 0 : 1;
    case op::lines::Mode::Version:
      return writeText(1, "order-lines " OP_VERSION "\n") ? 0 : 1;
    case op::lines::Mode::Check:
      return check(*command);
    case op::lines::Mode::Send:
      return op::lines::runSendMode(*command, op::processEnvironment());
    case op::lines::Mode::Preview:
      break;
  }
  return preview(*command);
}
