// delivery-sim: runs the real producer against simulated clusters under seeded fault
// schedules and checks the delivery invariants after every send and at close.
//   delivery-sim --schedules N [--seed S] [--verbose]
// Schedule i of a run uses seed S + i. On a violation: the seed, the schedule and the
// invariant, exit status 1. "--seed S --schedules 1" replays one schedule with every step.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "delivery-sim/run.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: delivery-sim --schedules N [--seed S] [--verbose]\n");
  return 2;
}

bool parseNumber(const char* text, uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && text[0] != '-';
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t schedules = 0, seed = 0;
  bool haveSchedules = false, haveSeed = false, verbose = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else if (std::strcmp(argv[i], "--schedules") == 0 && i + 1 < argc) {
      if (!parseNumber(argv[++i], schedules)) return usage();
      haveSchedules = true;
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      if (!parseNumber(argv[++i], seed)) return usage();
      haveSeed = true;
    } else {
      return usage();
    }
  }
  if (!haveSchedules) return usage();
  if (!haveSeed) {
    seed = (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  }
  const bool replay = schedules == 1;

  const auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < schedules; ++i) {
    const uint64_t s = seed + i;
    op::sim::RunResult r = op::sim::runSchedule(op::sim::Draws::fromSeed(s));
    if (verbose || replay || r.violation) {
      std::printf("schedule seed %llu: %s\n", static_cast<unsigned long long>(s),
                  op::sim::describe(r.shape).c_str());
    }
    if (replay || r.violation) std::fputs(r.trace.describeAll().c_str(), stdout);
    if (r.violation) {
      std::printf("violation of invariant %d: %s\n", r.violation->invariant,
                  r.violation->what.c_str());
      std::printf("replay: delivery-sim --seed %llu --schedules 1\n",
                  static_cast<unsigned long long>(s));
      return 1;
    }
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu schedules, 0 violations, %.0f schedules/s\n",
              static_cast<unsigned long long>(schedules),
              secs > 0 ? static_cast<double>(schedules) / secs : 0.0);
  return 0;
}
