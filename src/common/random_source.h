#pragma once
// The process-wide pseudo-random generator, seeded unpredictably at the first draw. uniform(n)
// gives an integer in [0, n) with probability exactly 1/n each (rejection sampling, no modulo
// bias). seedRandomSource makes the later draws repeatable (a program's --seed, tests).
// Thread-safe.

#include <cstdint>

namespace op {

// REQUIRES: n >= 1.
uint64_t uniform(uint64_t n);

// From now on the draws follow `seed`: the same seed gives the same sequence of draws.
void seedRandomSource(uint64_t seed);

}  // namespace op
