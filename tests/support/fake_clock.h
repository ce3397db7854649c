#pragma once
// FakeClock: the one fake of the Clock seam (common/clock.h). Time moves only when the code under
// test sleeps or the test advances it. Every sleep is recorded. An optional hook runs inside
// sleepFor (after the time moved), so a test can hold the sending thread at a known point.
// Periodic tasks run on real threads (threadTimer), unless the test makes starting them fail.
// Thread-safe.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/clock.h"

namespace op::testing {

class FakeClock final : public Clock {
 public:
  // Wall-clock time at the start: 2026-12-31 00:00:00 UTC.
  static constexpr int64_t kWallStartMs = 1'798'675'200'000;

  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::time_point{} + std::chrono::hours(1) + elapsed_;
  }
  std::chrono::system_clock::time_point wallNow() override {
    std::lock_guard lock(mutex_);
    return std::chrono::system_clock::time_point{} + std::chrono::milliseconds(kWallStartMs) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
  }
  void sleepFor(std::chrono::nanoseconds d) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(d);
      if (d > std::chrono::nanoseconds::zero()) elapsed_ += d;
      hook = onSleep_;
    }
    if (hook) hook();
  }

  Result<std::unique_ptr<PeriodicTimer>> every(std::chrono::nanoseconds period,
                                               PeriodicTask task) override {
    {
      std::lock_guard lock(mutex_);
      if (timerFailure_) return std::unexpected(*timerFailure_);
    }
    return Clock::every(period, std::move(task));
  }
  // From now on every() fails with `failure`, as when no thread can be started.
  void failTimers(Error failure) {
    std::lock_guard lock(mutex_);
    timerFailure_ = std::move(failure);
  }

  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    elapsed_ += d;
  }
  int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(wallNow().time_since_epoch())
        .count();
  }
  // Every sleepFor call so far (zero durations included), then forgets them.
  std::vector<std::chrono::nanoseconds> takeSleeps() {
    std::lock_guard lock(mutex_);
    return std::exchange(sleeps_, {});
  }
  void onSleep(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onSleep_ = std::move(hook);
  }

 private:
  std::mutex mutex_;
  std::chrono::nanoseconds elapsed_{0};
  std::vector<std::chrono::nanoseconds> sleeps_;
  std::function<void()> onSleep_;
  std::optional<Error> timerFailure_;
};

}  // namespace op::testing
