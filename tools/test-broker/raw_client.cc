/*
 * Blocking loopback client that sends arbitrary bytes and reads back size-prefixed frames, plus
 * hex helpers for writing and showing such bytes. Failures come back as false or nullopt, and a
 * read that fails midway has already consumed bytes, so the stream is then no longer at a frame
 * boundary.
 */
#include "test-broker/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "test-broker/blocking_io.h"

namespace op::test {

RawClient::RawClient(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // fd_ takes the descriptor only after a successful connect; a failed one is closed here.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(std::span<const uint8_t> bytes) {
  return fd_ >= 0 && writeFull(fd_, bytes.data(), bytes.size());
}

// The timeout applies to each wait, not to the whole read, so a peer that trickles bytes can
// stretch the call well beyond it. With n = 0 it succeeds at once.
bool RawClient::readExactly(uint8_t* data, size_t n, int timeoutMs) {
  while (n > 0) {
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t got = ::recv(fd_, data, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

std::optional<std::vector<uint8_t>> RawClient::receive(int timeoutMs) {
  if (fd_ < 0) return std::nullopt;
  std::vector<uint8_t> frame(4);
  if (!readExactly(frame.data(), 4, timeoutMs)) return std::nullopt;
  // Big-endian size that excludes its own four bytes: 00 00 01 02 gives 258, and the returned
  // frame holds 262 bytes, prefix included. The limit is checked before the buffer grows.
  const uint32_t size = (uint32_t{frame[0]} << 24) | (uint32_t{frame[1]} << 16) |
                        (uint32_t{frame[2]} << 8) | uint32_t{frame[3]};
  if (size > (1u << 24)) return std::nullopt;  // larger than any answer a test expects
  frame.resize(4 + size);
  if (!readExactly(frame.data() + 4, size, timeoutMs)) return std::nullopt;
  return frame;
}

// Pending data gives false, as does a timeout, and the probe consumes one byte of that data.
bool RawClient::closedByPeer(int timeoutMs) {
  uint8_t byte;
  pollfd p{fd_, POLLIN, 0};
  int ready = ::poll(&p, 1, timeoutMs);
  if (ready <= 0) return false;
  ssize_t got = ::recv(fd_, &byte, 1, 0);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

std::vector<uint8_t> fromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int high = -1;
  for (char c : hex) {
    int d = digit(c);
    // Other characters are skipped even between the two digits of a byte: "0a 1B" gives 0a 1b,
    // while "abc" gives only ab because an unpaired last digit is dropped.
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  return out;
}

std::string toHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace op::test
