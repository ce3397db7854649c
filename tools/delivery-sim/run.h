#pragma once
// One schedule from its Draws: the shape, the simulated cluster, the real producer opened on
// it, the messages sent with idle gaps between them (during which the periodic refresh runs
// when due), close; the invariants checked after every send and at close.

#include <cstdint>
#include <optional>
#include <string>

#include "delivery-sim/draws.h"
#include "delivery-sim/invariants.h"
#include "delivery-sim/schedule.h"
#include "delivery-sim/trace.h"

namespace op::sim {

struct RunResult {
  Shape shape;
  Trace trace;
  std::optional<Violation> violation;
};

RunResult runSchedule(Draws draws);

// Threads of this process now.
size_t threadCount();

}  // namespace op::sim
