/*
 * Runs the program from configuration to exit status as a chain in which each step needs the
 * result of earlier ones. A step that fails logs its reason and ends the run with status 1.
 */
#include "app/order_producer.h"

#include <string>

#include "app/fatal_texts.h"
#include "app/send_loop.h"
#include "app/termination_watch.h"
#include "common/clock.h"
#include "config/load_config.h"
#include "kafka/producer.h"
#include "order/order_vocabulary.h"
#include "order/vocabulary.h"

namespace op {

int runOrderProducer(const EnvLookup& env, Logger& log) {
  LogLine logLine = [&log](std::string_view message) { log.log(message); };

  auto cfg = loadConfig(logLine);
  if (!cfg) {
    log.log({kLoadFailedText, cfg.error().text});
    return 1;
  }

  auto settings = resolveRunSettings(*cfg, env, logLine);
  if (!settings) {
    log.log(settings.error().text);
    return 1;
  }

  auto producer = kafka::openProducer(settings->brokers, producerSettingsFor(*settings));
  // The producer holds the password it needs (and wipes it when it closes): this copy goes.
  settings->security.sasl.password.wipe();
  // Tested only after the wipe, so the password copy is cleared on the failure path too.
  if (!producer) {
    log.log({kOpenFailedText, producer.error().text});
    return 1;
  }

  // Created once the producer is open, so the returns above have no watch to release.
  TerminationWatch watch;

  if (auto problem = findVocabularyProblem(*cfg)) {
    log.log(vocabularyProblemMessage(*problem));
    watch.stop();
    (*producer)->close();
    return 1;
  }

  const OrderVocabulary vocabulary(*cfg);
  // The loop learns of a stop request only through the hook, which reads the watch.
  runSendLoop(
      vocabulary, *settings, **producer, log,
      SendLoopHooks{.terminationRequested = [&watch] { return watch.done(); }, .pause = sleepFor});
  watch.stop();
  (*producer)->close();
  return 0;
}

}  // namespace op
