#include "common/random_source.h"

#include <atomic>
#include <thread>

namespace op {

RandomSource RandomSource::unpredictable() {
  std::random_device device;
  std::seed_seq seed{device(), device(), device(), device(),
                     device(), device(), device(), device()};
  RandomSource source;
  source.engine_.seed(seed);
  return source;
}

namespace {

// The process-wide source is guarded by a spin lock: a draw holds it for a few dozen
// instructions, so a waiter yields and retries instead of sleeping, and the common uncontended
// draw costs one atomic exchange instead of a mutex's lock and unlock calls.
struct Generator {
  std::atomic_flag busy;
  RandomSource source = RandomSource::unpredictable();
};

Generator& generator() {
  static Generator g;
  return g;
}

class Hold {
 public:
  explicit Hold(std::atomic_flag& busy) : busy_(busy) {
    while (busy_.test_and_set(std::memory_order_acquire))
      std::this_thread::yield();
  }
  ~Hold() { busy_.clear(std::memory_order_release); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  std::atomic_flag& busy_;
};

}  // namespace

uint64_t uniform(uint64_t n) {
  auto& g = generator();
  Hold hold(g.busy);
  return g.source.uniform(n);
}

void seedRandomSource(uint64_t seed) {
  auto& g = generator();
  Hold hold(g.busy);
  g.source.seed(seed);
}

}  // namespace op
