#pragma once
// A blocking loopback client for tests that speak to a broker byte by byte: connect, write a
// frame, read one answer frame. Failures come back as empty optionals, never as crashes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace op::test {

class RawClient {
 public:
  explicit RawClient(uint16_t port);  // 127.0.0.1:port; connected() tells whether it worked
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::span<const uint8_t> bytes);
  // One answer frame, size field included; nullopt when the connection ends first or no
  // answer arrives within `timeoutMs`.
  std::optional<std::vector<uint8_t>> receive(int timeoutMs = 5000);
  // True when the peer closes the connection within `timeoutMs` without sending anything.
  bool closedByPeer(int timeoutMs = 5000);

 private:
  bool readExactly(uint8_t* data, size_t n, int timeoutMs);
  int fd_ = -1;
};

// "00ff" -> {0x00, 0xff}; blanks are skipped.
std::vector<uint8_t> fromHex(std::string_view hex);
std::string toHex(std::span<const uint8_t> bytes);

}  // namespace op::test
