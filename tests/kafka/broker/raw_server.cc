#include "raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "test-broker/blocking_io.h"

namespace op::kafka::testing {
namespace {

// Port 0 lets the kernel pick a free port, which getsockname then reads back into `bound`. On
// failure the result is -1 and `bound` keeps its value.
int listenOn(uint16_t port, int backlog, uint16_t& bound) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
      ::listen(fd, backlog) < 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  bound = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

RawServer::RawServer(std::function<void(int fd)> handler, bool accept, int backlog) {
  listenFd_ = listenOn(0, backlog, port_);
  if (listenFd_ < 0 || !accept) return;
  thread_ = std::thread([this, handler = std::move(handler)] {
    pollfd p{listenFd_, POLLIN, 0};
    // Bounds the wait so that the destructor's join ends even when no client connects.
    if (::poll(&p, 1, 10000) <= 0) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    handler(fd);
    ::close(fd);
  });
}

RawServer::~RawServer() {
  // Join first: the thread still polls and accepts on listenFd_.
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

std::optional<std::vector<uint8_t>> RawServer::readRequest(int fd) {
  std::vector<uint8_t> frame(4);
  if (!test::readFull(fd, frame.data(), 4)) return std::nullopt;
  // Big-endian size: bytes 0, 0, 1, 2 give 258, so the frame becomes 262 bytes.
  const uint32_t size = (uint32_t{frame[0]} << 24) | (uint32_t{frame[1]} << 16) |
                        (uint32_t{frame[2]} << 8) | uint32_t{frame[3]};
  // Checked before the resize, so a bad size field cannot cause a huge allocation.
  if (size > (1u << 20)) return std::nullopt;
  frame.resize(4 + size);
  if (!test::readFull(fd, frame.data() + 4, size)) return std::nullopt;
  return frame;
}

void RawServer::writeAll(int fd, const std::vector<uint8_t>& bytes) {
  test::writeFull(fd, bytes.data(), bytes.size());
}

void RawServer::waitForClose(int fd) {
  uint8_t buffer[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return;
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
  }
}

}  // namespace op::kafka::testing
