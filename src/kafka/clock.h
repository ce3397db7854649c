#pragma once
// Clock: the producer's view of time, so that guards, backoffs and metadata passes can be tested
// with a fake one. The real clock sleeps; a fake one advances its own time instead. Deadlines of
// the broker connections are time points of this clock, and the periodic refresh runs on it.
// Implementations must be safe to call from several threads.

#include <chrono>
#include <memory>

#include "kafka/periodic.h"

namespace op::kafka {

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
  // default on a thread of its own in real time (threadTimer); a simulated clock runs it when
  // its own time passes the due time.
  virtual std::unique_ptr<PeriodicTimer> every(std::chrono::nanoseconds period, PeriodicTask task) {
    return threadTimer(period, std::move(task));
  }
};

// The process's real clocks. Lives for the whole process.
Clock& systemClock();

}  // namespace op::kafka
