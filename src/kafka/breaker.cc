/*
 * Counts lookup failures and decides when lookups must pause, driven by a caller that asks allow()
 * first and then reports succeeded() or failed().
 */
#include "kafka/breaker.h"

namespace op::kafka {

bool LookupGuard::allow() {
  if (state_ != State::Open) return true;
  if (clock_->now() - openedAt_ < kOpenFor) return false;
  state_ = State::HalfOpen;
  return true;
}

void LookupGuard::succeeded() {
  // Successes while closed leave the count alone, so failures need not be consecutive to reach
  // kThreshold.
  if (state_ == State::HalfOpen) {
    state_ = State::Closed;
    failures_ = 0;
  }
}

void LookupGuard::failed() {
  auto now = clock_->now();
  switch (state_) {
    case State::Closed:
      if (failures_ > 0 && now - lastFailure_ > kWindow) failures_ = 0;
      ++failures_;
      lastFailure_ = now;
      if (failures_ >= kThreshold) open(now);
      break;
    case State::HalfOpen:
      open(now);
      break;
    case State::Open:
      break;
  }
}

void LookupGuard::open(std::chrono::steady_clock::time_point now) {
  state_ = State::Open;
  openedAt_ = now;
  failures_ = 0;
}

}  // namespace op::kafka
