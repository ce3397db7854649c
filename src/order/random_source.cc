/*
 * Draws and reseeding work on one generator, built at its first use and guarded by its mutex, so
 * threads take turns on a single sequence.
 */
#include "order/random_source.h"

#include <mutex>
#include <random>

namespace op {
namespace {

struct Generator {
  std::mutex mutex;
  std::mt19937_64 engine;
  Generator() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       device(), device(), device(), device()};
    engine.seed(seed);
  }
};

Generator& generator() {
  static Generator g;
  return g;
}

}  // namespace

// n must be at least 1: for 0 the bound n - 1 wraps to the largest uint64_t.
uint64_t uniform(uint64_t n) {
  auto& g = generator();
  std::lock_guard lock(g.mutex);
  // uniform_int_distribution over a 64-bit engine is exact (libstdc++ rejects the excess).
  return std::uniform_int_distribution<uint64_t>(0, n - 1)(g.engine);
}

void seedForTest(uint64_t seed) {
  auto& g = generator();
  std::lock_guard lock(g.mutex);
  g.engine.seed(seed);
}

}  // namespace op
