#pragma once
// SimClock: the simulated time of one schedule. It moves only when the producer sleeps, when
// a simulated connection waits (advanceTo: a deadline passes without waiting) and when the run
// lets the producer idle between messages. Periodic tasks (the metadata refresh) run on the
// caller's thread when idle() passes their due time, so the producer never runs a thread of
// its own here and a schedule replays exactly. Every sleep is a trace event.
// Single-threaded: the whole schedule runs on one thread.

#include <chrono>
#include <functional>
#include <list>
#include <memory>

#include "common/clock.h"
#include "common/periodic.h"
#include "delivery-sim/trace.h"

namespace op::sim {

class SimClock final : public Clock {
 public:
  explicit SimClock(Trace& trace) : trace_(trace) {}
  ~SimClock() override;

  std::chrono::steady_clock::time_point now() override { return kStart + trace_.now; }
  std::chrono::system_clock::time_point wallNow() override;
  void sleepFor(std::chrono::nanoseconds duration) override;
  std::unique_ptr<PeriodicTimer> every(std::chrono::nanoseconds period, PeriodicTask task) override;

  // Moves time forward to `t` (never back); no periodic task runs.
  void advanceTo(std::chrono::steady_clock::time_point t);
  // Lets `duration` pass with the producer idle, running each periodic task that falls due
  // (as the Refresh origin) at its due time.
  void idle(std::chrono::nanoseconds duration);
  // Periodic tasks registered and not yet stopped.
  size_t timers() const { return timers_.size(); }

  static constexpr std::chrono::steady_clock::time_point kStart =
      std::chrono::steady_clock::time_point{} + std::chrono::hours(1);

 private:
  struct Timer;
  class Handle;

  Trace& trace_;
  std::list<std::shared_ptr<Timer>> timers_;
  bool running_ = false;  // a periodic task is under way
};

}  // namespace op::sim
