#pragma once
// LookupGuard: the three-state guard in front of a topic's partition lookups or a partition's
// leader lookups.
//   Closed: every failure is counted; the count restarts from zero when the previous counted
//     failure lies more than kWindow back. The kThreshold-th counted failure opens the guard.
//   Open: allow() is false (the caller fails with "circuit breaker is open") until kOpenFor
//     has passed since it opened; then the guard is half-open.
//   Half-open: the next lookup is allowed; its failure opens the guard again, its success
//     closes it with the count at zero.
// Not thread-safe: each guard belongs to the thread that sends.

#include <chrono>

#include "common/clock.h"

namespace op::kafka {

class LookupGuard {
 public:
  static constexpr int kThreshold = 3;
  static constexpr std::chrono::seconds kWindow{10};
  static constexpr std::chrono::seconds kOpenFor{10};

  // `clock` must outlive the guard.
  explicit LookupGuard(Clock& clock) : clock_(&clock) {}

  // Whether a lookup may be made now. Turns an expired open guard half-open.
  bool allow();
  void succeeded();
  void failed();

  enum class State { Closed, Open, HalfOpen };
  State state() const { return state_; }

 private:
  void open(std::chrono::steady_clock::time_point now);

  Clock* clock_;
  State state_ = State::Closed;
  int failures_ = 0;
  std::chrono::steady_clock::time_point lastFailure_{};
  std::chrono::steady_clock::time_point openedAt_{};
};

}  // namespace op::kafka
