// libFuzzer target over the delivery simulation: the input bytes are the schedule's choices
// (the cluster's shape, the producer's settings, each request's fault and each cluster
// change, one byte or two per choice, zeros once the input is used up), so coverage of the
// producer guides the search for a schedule that breaks an invariant. A violation prints the
// schedule and its steps and aborts, which libFuzzer keeps as a crash input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "delivery-sim/run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const op::sim::RunResult r = op::sim::runSchedule(op::sim::Draws::fromBytes({data, size}));
  if (r.violation) {
    std::fprintf(stderr, "%s\n%sviolation of invariant %d: %s\n",
                 op::sim::describe(r.shape).c_str(), r.trace.describeAll().c_str(),
                 r.violation->invariant, r.violation->what.c_str());
    std::abort();
  }
  return 0;
}
