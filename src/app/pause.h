#pragma once
// pauseFor: sleeps for `duration` on the monotonic clock. A zero or negative duration returns at
// once. A signal does not cut the pause short: after EINTR it sleeps on to the same deadline.
// Thread-safe.

#include <chrono>

namespace op {

void pauseFor(std::chrono::nanoseconds duration);

}  // namespace op
