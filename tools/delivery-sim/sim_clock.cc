#include "delivery-sim/sim_clock.h"

#include <algorithm>
#include <cstdlib>

namespace op::sim {

struct SimClock::Timer {
  std::chrono::nanoseconds period;
  PeriodicTask task;
  Nanos due;
  bool stopped = false;
};

// Stopping a timer from inside its own run only marks it; the run's pauses then return false.
class SimClock::Handle final : public PeriodicTimer {
 public:
  Handle(SimClock& clock, std::shared_ptr<Timer> timer) : clock_(clock), timer_(std::move(timer)) {}
  ~Handle() override {
    timer_->stopped = true;
    clock_.timers_.remove(timer_);
  }

 private:
  SimClock& clock_;
  std::shared_ptr<Timer> timer_;
};

SimClock::~SimClock() {
  // A producer that outlives its clock would be a harness error.
  if (!timers_.empty()) std::abort();
}

std::chrono::system_clock::time_point SimClock::wallNow() {
  // 2026-12-31 00:00:00 UTC at the start of every schedule.
  return std::chrono::system_clock::time_point{} + std::chrono::milliseconds(1'798'675'200'000) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(trace_.now);
}

void SimClock::sleepFor(std::chrono::nanoseconds duration) {
  Event& e = trace_.add(Event::Kind::Sleep);
  e.duration = duration;
  if (duration > Nanos::zero()) trace_.now += duration;
}

std::unique_ptr<PeriodicTimer> SimClock::every(std::chrono::nanoseconds period, PeriodicTask task) {
  auto timer = std::make_shared<Timer>(Timer{period, std::move(task), trace_.now + period});
  timers_.push_back(timer);
  return std::make_unique<Handle>(*this, timer);
}

void SimClock::advanceTo(std::chrono::steady_clock::time_point t) {
  trace_.now = std::max(trace_.now, t - kStart);
}

void SimClock::idle(std::chrono::nanoseconds duration) {
  const Nanos until = trace_.now + duration;
  const Origin before = trace_.origin;
  for (;;) {
    std::shared_ptr<Timer> next;
    for (const auto& t : timers_) {
      if (t->due <= until && (!next || t->due < next->due)) next = t;
    }
    if (!next || running_) break;
    trace_.now = std::max(trace_.now, next->due);
    running_ = true;
    trace_.origin = Origin::Refresh;
    trace_.add(Event::Kind::RefreshBegin);
    // The task's pauses move simulated time, as the producer's own sleeps do.
    std::shared_ptr<Timer> held = next;
    held->task([this, held](std::chrono::nanoseconds d) {
      if (held->stopped) return false;
      sleepFor(d);
      return !held->stopped;
    });
    trace_.add(Event::Kind::RefreshEnd);
    trace_.origin = before;
    running_ = false;
    // The next run is one period after this one ended, as a waiting thread would do it.
    held->due = trace_.now + held->period;
  }
  trace_.now = std::max(trace_.now, until);
}

}  // namespace op::sim
