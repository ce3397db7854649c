#pragma once
// A task that a clock runs again and again, one period after each run ends (the producer's
// metadata refresh). The clock decides how: the real clock on a thread of its own that waits
// on a condition variable (threadTimer), the delivery simulation on its one thread when
// simulated time passes the due time.

#include <chrono>
#include <functional>
#include <memory>

#include "common/error.h"

namespace op {

// Waits `duration` on the task's clock. False once the timer is being stopped: the task then
// returns at once.
using TimerPause = std::function<bool(std::chrono::nanoseconds)>;
using PeriodicTask = std::function<void(const TimerPause&)>;

// A running periodic task. Destroying it stops the task and waits for a run under way.
class PeriodicTimer {
 public:
  virtual ~PeriodicTimer() = default;
};

// Runs `task` on a thread of its own, first `period` after this call, then `period` after each
// run ended; the thread's waits (and the task's pauses) are real time on a condition variable,
// so destroying the timer stops it at once, also in the middle of a pause. Fails (ErrorKind::
// Resource) when the system cannot start the thread, as under a process limit or an
// address-space limit without room for its stack: the text is the system's reason, "resource
// temporarily unavailable".
Result<std::unique_ptr<PeriodicTimer>> threadTimer(std::chrono::nanoseconds period,
                                                   PeriodicTask task);

}  // namespace op
