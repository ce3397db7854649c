#pragma once
// The network side of one test broker: a listening socket on 127.0.0.1, an accept thread and
// one thread per connection that reads request frames, hands them to a RequestHandler and
// writes the answers (applying the frame-level faults of the script). stop() wakes and joins
// every thread. Thread-safe.
//
// A secured listener's server first runs the TLS handshake (or the listener's TLS fault) and
// puts a SaslGate in front of the handler; its Metadata answers list that listener's ports.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "test-broker/cluster_state.h"

namespace op::test {

class Listener;
class ServerStream;

class ConnectionServer {
 public:
  // `listener`: null for the plaintext port; else the secured listener of that index.
  ConnectionServer(ClusterState& state, int32_t brokerId,
                   std::shared_ptr<const Listener> listener = nullptr, int listenerIndex = -1)
      : state_(state),
        brokerId_(brokerId),
        listener_(std::move(listener)),
        listenerIndex_(listenerIndex) {}
  ~ConnectionServer() { stop(); }
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // Binds 127.0.0.1:port (0: ephemeral) and starts accepting. Returns the bound port, or 0
  // with `error` set.
  uint16_t start(uint16_t port, std::string& error);
  void stop();
  bool running() const { return running_.load(); }
  void closeConnections();
  size_t accepted() const { return accepted_.load(); }

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void acceptLoop();
  void serve(Connection& connection);
  // The plain socket, or TLS over it; null when the listener's TLS handshake fails.
  std::unique_ptr<ServerStream> openStream(int fd);
  // Waits up to `delay`; false when the server is stopping.
  bool pause(std::chrono::milliseconds delay);
  void reapFinished();  // mu_ held

  ClusterState& state_;
  int32_t brokerId_;
  std::shared_ptr<const Listener> listener_;
  int listenerIndex_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::thread acceptThread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> accepted_{0};
  std::mutex mu_;
  std::condition_variable stopCv_;
  std::list<Connection> connections_;
};

}  // namespace op::test
