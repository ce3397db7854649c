/*
 * Runs a load test from start-up to exit status. runSendMode loads the configuration, resolves the
 * settings, tests the vocabulary and opens the producers; a failure in these steps returns 1
 * before signals are captured. It then pairs each producer with a line generator, hands the pairs
 * to runLoad, closes the producers and writes the summary. The workers share one vocabulary, but
 * each draws from its own random source.
 */
#include "lines/send_mode.h"

#include <cerrno>
#include <csignal>
#include <memory>
#include <vector>

#include "app/fatal_texts.h"
#include "app/logger.h"
#include "app/termination_watch.h"
#include "common/blocking_write.h"
#include "common/clock.h"
#include "common/random_source.h"
#include "common/system_error_text.h"
#include "config/load_config.h"
#include "kafka/producer.h"
#include "lines/load_run.h"
#include "lines/load_summary.h"
#include "order/order_vocabulary.h"
#include "order/random_order.h"
#include "order/vocabulary.h"

namespace op::lines {
namespace {

// The producers of a run, closed when the run ends whichever way.
class OpenProducers {
 public:
  OpenProducers() = default;
  OpenProducers(const OpenProducers&) = delete;
  OpenProducers& operator=(const OpenProducers&) = delete;
  ~OpenProducers() { closeAll(); }

  void add(std::unique_ptr<kafka::kafkaProducer> producer) {
    producers_.push_back(std::move(producer));
  }
  kafka::kafkaProducer& at(size_t i) { return *producers_[i]; }
  // Clearing the list makes a second call do nothing, so runSendMode can close early and the
  // destructor can still run. References from at() are dead afterwards.
  void closeAll() {
    for (auto& producer : producers_)
      producer->close();
    producers_.clear();
  }

 private:
  std::vector<std::unique_ptr<kafka::kafkaProducer>> producers_;
};

// Opens one producer as the producer program does, with a random source of its own.
Result<std::unique_ptr<kafka::kafkaProducer>> openOne(const runSettings& settings) {
  // The callback shares ownership of the source, which so outlives this function. It is separate
  // from the line source: --seed does not fix its draws.
  auto source = std::make_shared<RandomSource>(RandomSource::unpredictable());
  return kafka::openProducer(settings.brokers, producerSettingsFor(settings), systemClock(),
                             [source](uint64_t n) { return source->uniform(n); });
}

RandomSource lineSource(const Command& command, uint64_t producer) {
  if (!command.seed) return RandomSource::unpredictable();
  if (command.producers == 1) return RandomSource(*command.seed);
  return RandomSource(producerLineSeed(*command.seed, producer));
}

}  // namespace

uint64_t producerLineSeed(uint64_t seed, uint64_t producer) {
  // splitmix64 of the seed moved on by producer + 1 steps: neighbouring seeds and producers give
  // unrelated sources.
  uint64_t z = seed + (producer + 1) * 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

int runSendMode(const Command& command, const EnvLookup& env) {
  Logger log;
  LogLine logLine = [&log](std::string_view message) { log.log(message); };

  auto cfg = command.file
                 ? loadConfigFrom(*command.file, logLine, {.requireFile = true, .keys = {}})
                 : loadConfig(logLine);
  if (!cfg) {
    log.log({kLoadFailedText, cfg.error().text});
    return 1;
  }
  auto settings = resolveRunSettings(*cfg, env, logLine);
  if (!settings) {
    log.log(settings.error().text);
    return 1;
  }
  if (auto problem = findVocabularyProblem(*cfg)) {
    log.log(vocabularyProblemMessage(*problem));
    return 1;
  }
  // Built only after the test above, because the constructor does not fail on a record that cannot
  // give a line.
  const OrderVocabulary vocabulary(*cfg);

  OpenProducers producers;
  for (uint64_t i = 0; i < command.producers; ++i) {
    auto producer = openOne(*settings);
    if (!producer) {
      log.log({kOpenFailedText, producer.error().text});
      return 1;
    }
    producers.add(std::move(*producer));
  }
  // Each producer holds the password it needs (and wipes it when it closes): this copy goes.
  settings->security.sasl.password.wipe();

  std::signal(SIGPIPE, SIG_IGN);  // a closed standard output shows up as a failed write
  TerminationWatch watch;

  std::vector<RandomSource> sources;
  // Each worker keeps a pointer into this vector; without the reserve, a growing vector would move
  // the sources and leave earlier pointers dangling.
  sources.reserve(command.producers);
  std::vector<LoadWorker> workers;
  for (uint64_t i = 0; i < command.producers; ++i) {
    sources.push_back(lineSource(command, i));
    RandomSource* source = &sources.back();
    workers.push_back(
        {.producer = &producers.at(i), .makeLine = [&vocabulary, source](std::string& line) {
           randomOrderInto(vocabulary, line, &std::chrono::system_clock::now, source);
         }});
  }

  LoadPlan plan{.count = command.count,
                .duration = command.duration,
                .rate = command.rate,
                .progress = command.progress};
  auto result = runLoad(
      workers, settings->topic, plan, [&watch] { return watch.done(); },
      [&log](const ProgressReport& report) { log.log(progressMessage(report)); });
  // Closed before the result is tested, so both outcomes take this path. The workers' producer
  // pointers must not be used from here on.
  producers.closeAll();
  if (!result) {
    log.log("order-lines: " + result.error().text);
    watch.stop();
    return 1;
  }

  std::string summary = command.json ? summaryJson(*result) : summaryText(*result);
  bool written = writeAllBlocking(1, summary);
  // Saved at once, since stopping the watch or logging may change errno.
  int reason = errno;
  watch.stop();
  if (!written) {
    log.log("order-lines: write: " + systemErrorText(reason));
    return 1;
  }
  return result->totals.failed == 0 ? 0 : 1;
}

}  // namespace op::lines
