/*
 * Supplies the real clock, whose sleepFor forwards to the free function; that one turns the
 * duration into an absolute monotonic deadline and waits for it.
 */
#include "common/clock.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>

namespace op {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wallNow() override {
    return std::chrono::system_clock::now();
  }
  // Without op:: the name would find this member and recurse.
  void sleepFor(std::chrono::nanoseconds duration) override { op::sleepFor(duration); }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

void sleepFor(std::chrono::nanoseconds duration) {
  if (duration.count() <= 0) return;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // The deadline in seconds and nanoseconds; saturate instead of overflowing time_t.
  constexpr int64_t kBillion = 1'000'000'000;
  int64_t addSeconds = duration.count() / kBillion;
  int64_t nanos = deadline.tv_nsec + duration.count() % kBillion;
  // One carry suffices, both parts being below a billion: 1.7 s added to 600,000,000 ns gives
  // 1,300,000,000, so 300,000,000 and 2 seconds.
  if (nanos >= kBillion) {
    nanos -= kBillion;
    ++addSeconds;
  }
  if (deadline.tv_sec > std::numeric_limits<time_t>::max() - addSeconds) {
    deadline.tv_sec = std::numeric_limits<time_t>::max();
  } else {
    deadline.tv_sec += static_cast<time_t>(addSeconds);
  }
  deadline.tv_nsec = static_cast<long>(nanos);
  // The error number is the return value, not errno; an absolute deadline needs no recomputing
  // after a signal.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace op
