#pragma once
// runSendMode: order-lines --send, a load test that sends the producer's own order lines.
//
// Start-up as the producer's: the configuration (FILE, or config.toml in the working directory)
// is loaded and the run settings are resolved by the producer's own functions, with its start-up
// line and fatal lines on standard error (the resolved send interval is shown there but not
// used: the pacing is --rate's). A vocabulary that cannot give a line ends the run with the
// producer's line. Then C producers are opened one after another, each as the producer opens
// one, each with a random source of its own for its address order and partition choice; a
// failure ends the run with "创建Kafka生产者失败: <text>". Then SIGINT and SIGTERM are captured
// and the load runs (load_run.h), with progress lines on standard error.
//
// The lines: with --seed S and one producer, exactly the lines of the preview with that seed;
// with C > 1, producer i draws from a source of its own seeded from S and i; without --seed,
// every source is seeded unpredictably.
//
// The end: the first signal stops new sends, the ones under way finish, and a second signal is
// passed over. The producers are closed, the summary goes to standard output (load_summary.h),
// and only then are the signals given back their inherited effect.
// Returns the exit status: 0 when no finished send failed, 1 when one did, when a start-up step
// failed or when the summary could not be written.

#include <cstdint>

#include "app/run_settings.h"
#include "lines/command_line.h"

namespace op::lines {

int runSendMode(const Command& command, const EnvLookup& env);

// The seed of producer i's line source for the run's seed S when several producers run.
uint64_t producerLineSeed(uint64_t seed, uint64_t producer);

}  // namespace op::lines
