#pragma once
// protocolVersion: the Kafka protocol version that the producer assumes, four unsigned numbers
// a.b.c.d compared from left to right. The wire codec picks request versions by it and the client
// is configured with it, so it lives in the wire layer, in the namespace both share.

#include <compare>
#include <cstdint>
#include <string>

namespace op::kafka {

struct protocolVersion {
  uint64_t a = 0, b = 0, c = 0, d = 0;

  auto operator<=>(const protocolVersion&) const = default;
  bool atLeast(const protocolVersion& other) const { return *this >= other; }
  std::string text() const {
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." +
           std::to_string(d);
  }
};

inline constexpr protocolVersion kV0_8_2_0{0, 8, 2, 0};
inline constexpr protocolVersion kV0_10_0_0{0, 10, 0, 0};
inline constexpr protocolVersion kV0_11_0_0{0, 11, 0, 0};
inline constexpr protocolVersion kV1_0_0_0{1, 0, 0, 0};
inline constexpr protocolVersion kV2_4_0_0{2, 4, 0, 0};

}  // namespace op::kafka
