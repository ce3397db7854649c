#pragma once
// A loopback TCP port on which nothing listens: bound once to port 0 (the kernel picks a free
// one) and released at once, so that a dial to it is refused. Another process could take the
// port in between; the kernel hands out ports in turn, so that is rare and shows as a test that
// connects where it expected a refusal.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace op::test_support {

inline uint16_t closedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

// The same port as "127.0.0.1:PORT".
inline std::string closedLoopbackAddress() {
  return "127.0.0.1:" + std::to_string(closedLoopbackPort());
}

}  // namespace op::test_support
