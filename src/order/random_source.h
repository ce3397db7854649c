#pragma once
// The process-wide pseudo-random generator, seeded unpredictably at the first draw. uniform(n)
// gives an integer in [0, n) with probability exactly 1/n each (rejection sampling, no modulo
// bias). Thread-safe. Tests may seed it with seedForTest.

#include <cstdint>

namespace op {

// REQUIRES: n >= 1.
uint64_t uniform(uint64_t n);

// Makes the sequence of later draws repeatable. Tests only.
void seedForTest(uint64_t seed);

}  // namespace op
