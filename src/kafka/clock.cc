/*
 * Implements the real clock: the monotonic and wall-clock times come from the standard library,
 * and sleeping goes through nanosleep.
 */
#include "kafka/clock.h"

#include <cerrno>
#include <ctime>

namespace op::kafka {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wallNow() override {
    return std::chrono::system_clock::now();
  }
  void sleepFor(std::chrono::nanoseconds duration) override {
    if (duration <= std::chrono::nanoseconds::zero()) return;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(duration);
    // Whole seconds and the remainder are split because nanosleep rejects a nanosecond part of a
    // billion or more: 1.5 s becomes 1 and 500000000.
    timespec left{static_cast<time_t>(secs.count()), static_cast<long>((duration - secs).count())};
    // nanosleep leaves the unslept time in `left` when a signal interrupts it.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace op::kafka
