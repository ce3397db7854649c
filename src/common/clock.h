#pragma once
// Clock: the program's view of time, passed in so that guards, backoffs and metadata passes can
// be tested with a fake one (tests/support/fake_clock.h). The real clock sleeps; a fake one
// advances its own time instead. The broker connections measure their deadlines on it and the
// producer's periodic refresh runs on it. Implementations must be safe to call from several
// threads.
//
// sleepFor is the one sleep of the program: on the monotonic clock, to a deadline fixed at the
// call, so a signal (EINTR) never cuts it short and never lengthens it either.

#include <chrono>
#include <memory>

#include "common/periodic.h"

namespace op {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time, for guards and deadlines.
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Wall-clock time, for message timestamps.
  virtual std::chrono::system_clock::time_point wallNow() = 0;
  // Returns at once for a zero or negative duration; resumes after EINTR.
  virtual void sleepFor(std::chrono::nanoseconds duration) = 0;
  // Runs `task` every `period` (see periodic.h) until the returned timer is destroyed. By
  // default on a thread of its own in real time (threadTimer, which fails when no thread can
  // be started); a simulated clock runs it when its own time passes the due time.
  virtual Result<std::unique_ptr<PeriodicTimer>> every(std::chrono::nanoseconds period,
                                                       PeriodicTask task) {
    return threadTimer(period, std::move(task));
  }
};

// The process's real clocks; its sleepFor is the free function below. Lives for the whole
// process.
Clock& systemClock();

// Sleeps for `duration` on the monotonic clock. A zero or negative duration returns at once;
// after EINTR it sleeps on to the same deadline. Thread-safe.
void sleepFor(std::chrono::nanoseconds duration);

}  // namespace op
