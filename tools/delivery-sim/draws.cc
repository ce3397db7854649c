#include "delivery-sim/draws.h"

namespace op::sim {

Draws Draws::fromSeed(uint64_t seed) {
  Draws d;
  d.state_ = seed;
  return d;
}

Draws Draws::fromBytes(std::span<const uint8_t> bytes) {
  Draws d;
  d.fromBytes_ = true;
  d.bytes_.assign(bytes.begin(), bytes.end());
  return d;
}

// splitmix64: a full-period 64-bit sequence, good enough to spread schedules and cheap.
uint64_t Draws::next64() {
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

uint64_t Draws::below(uint64_t n) {
  ++count_;
  if (n <= 1) return 0;
  if (!fromBytes_) {
    // Multiply-shift: the high half of a 128-bit product is in [0, n).
    return static_cast<uint64_t>((static_cast<unsigned __int128>(next64()) * n) >> 64);
  }
  // As many input bytes as n needs, then the remainder: a byte maps to one choice, so the
  // fuzzer's mutations of one byte change one choice.
  uint64_t value = 0;
  for (uint64_t room = n - 1; room != 0; room >>= 8) {
    value = (value << 8) | (at_ < bytes_.size() ? bytes_[at_++] : 0);
  }
  return value % n;
}

}  // namespace op::sim
