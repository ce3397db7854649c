#pragma once
// Draws: where every choice of a simulated schedule comes from. A seed gives a repeatable
// pseudo-random stream; the fuzz target's input bytes give a stream that turns into zeros once
// they are used up. Choice 0 is always the calm one (a normal answer, the first option), so a
// short input is a quiet schedule and every added byte adds trouble. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace op::sim {

class Draws {
 public:
  static Draws fromSeed(uint64_t seed);
  // The bytes are copied.
  static Draws fromBytes(std::span<const uint8_t> bytes);

  // An integer in [0, n). REQUIRES: n >= 1.
  uint64_t below(uint64_t n);
  // True in `percent` of 100 draws; false once the bytes are used up.
  bool chance(unsigned percent) { return below(100) + percent >= 100; }
  // Draws consumed so far.
  uint64_t count() const { return count_; }

 private:
  Draws() = default;
  uint64_t next64();

  bool fromBytes_ = false;
  uint64_t state_ = 0;
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
  uint64_t count_ = 0;
};

}  // namespace op::sim
