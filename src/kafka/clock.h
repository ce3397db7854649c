#pragma once
// Clock: the producer's view of time, so that guards, backoffs and metadata passes can be tested
// with a fake one. The real clock sleeps; a fake one advances its own time instead.
// Implementations must be safe to call from several threads.

#include <chrono>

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
};

// The process's real clocks. Lives for the whole process.
Clock& systemClock();

}  // namespace op::kafka
