#pragma once
// Pseudo-random draws: uniform(n) gives an integer in [0, n) with probability exactly 1/n each
// (rejection sampling, no modulo bias).
//
// RandomSource is one generator as a value: a seed gives one sequence of draws. Not
// thread-safe; give each thread its own.
//
// The process-wide generator (op::uniform) is one RandomSource behind a lock, seeded
// unpredictably at the first draw; seedRandomSource makes its later draws repeatable (a
// program's --seed, tests). Thread-safe. A RandomSource and the process-wide generator seeded
// with the same value give the same draws.

#include <cstdint>
#include <random>

namespace op {

class RandomSource {
 public:
  explicit RandomSource(uint64_t seed) : engine_(seed) {}

  // A source seeded from the system's entropy, different on every call.
  static RandomSource unpredictable();

  // REQUIRES: n >= 1.
  uint64_t uniform(uint64_t n) {
    // uniform_int_distribution over a 64-bit engine is exact (libstdc++ rejects the excess).
    return std::uniform_int_distribution<uint64_t>(0, n - 1)(engine_);
  }

  // From now on the draws follow `seed`, as if newly constructed with it.
  void seed(uint64_t seed) { engine_.seed(seed); }

 private:
  RandomSource() = default;
  std::mt19937_64 engine_;
};

// A draw from the process-wide generator. REQUIRES: n >= 1.
uint64_t uniform(uint64_t n);

// From now on the process-wide draws follow `seed`: the same seed gives the same sequence.
void seedRandomSource(uint64_t seed);

}  // namespace op
