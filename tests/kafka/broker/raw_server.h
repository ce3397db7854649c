#pragma once
// A one-connection loopback server for failure paths that no well-behaved broker shows: it
// accepts one connection and runs a handler on it in a thread of its own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace op::kafka::testing {

class RawServer {
 public:
  // `backlog` 0 with no accept (see `accept` = false) fills the queue after one client, so
  // that a further connect attempt hangs.
  explicit RawServer(std::function<void(int fd)> handler, bool accept = true, int backlog = 8);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Reads one request frame (size field included); nullopt when the peer closes first.
  static std::optional<std::vector<uint8_t>> readRequest(int fd);
  static void writeAll(int fd, const std::vector<uint8_t>& bytes);
  // Blocks until the peer closes the connection (or 10 s pass).
  static void waitForClose(int fd);

 private:
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace op::kafka::testing
