// The socket transport: kafka/socket.h's functions behind the Transport seam.

#include <unistd.h>

#include "kafka/socket.h"
#include "kafka/transport.h"

namespace op::kafka {
namespace {

// The steady-clock time point at which `deadline` of `clock` passes.
net::Clock::time_point steadyDeadline(Clock& clock, Deadline deadline) {
  if (deadline == Deadline::max()) return net::Clock::time_point::max();
  // Goes through the time left, since the two clocks need not share an epoch. The minimum of one
  // tick matters: net::deadlineAfter takes zero or less as no limit, so a deadline already past
  // would otherwise wait forever.
  return net::deadlineAfter(std::max(deadline - clock.now(), Deadline::duration(1)));
}

// Owns the descriptor and closes it once; a copy would close the same number twice. The clock is
// only referenced and must outlive the connection.
class SocketConnection final : public Connection {
 public:
  SocketConnection(Clock& clock, net::Dialed dialed, bool waitInRecv)
      : clock_(clock), fd_(dialed.fd), remote_(std::move(dialed.remote)), waitInRecv_(waitInRecv) {}
  ~SocketConnection() override { ::close(fd_); }
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  Result<void> writeAll(std::span<const uint8_t> data, Deadline deadline) override {
    return net::writeAllBefore(fd_, data, steadyDeadline(clock_, deadline), remote_);
  }
  Result<size_t> readSome(std::span<uint8_t> into, Deadline deadline, bool firstOfAnswer) override {
    return net::readSome(fd_, into, steadyDeadline(clock_, deadline), remote_,
                         firstOfAnswer && waitInRecv_);
  }

 private:
  Clock& clock_;
  int fd_;
  std::string remote_;
  bool waitInRecv_;
};

class SocketTransport final : public Transport {
 public:
  SocketTransport(Clock& clock, std::chrono::nanoseconds readTimeout)
      : clock_(clock), readTimeout_(readTimeout) {}

  Result<std::unique_ptr<Connection>> dial(std::string_view address, Deadline deadline) override {
    // net::dial wants a time-out, where zero means none, so a passed deadline becomes one tick
    // instead.
    const auto timeout = deadline == Deadline::max()
                             ? std::chrono::nanoseconds::zero()
                             : std::max(deadline - clock_.now(), Deadline::duration(1));
    auto dialed = net::dial(address, timeout);
    if (!dialed) return std::unexpected(dialed.error());
    // An answer is awaited after every request: waiting for it inside recv saves a poll.
    const bool waitInRecv = net::waitInReads(dialed->fd, readTimeout_);
    return std::make_unique<SocketConnection>(clock_, std::move(*dialed), waitInRecv);
  }

 private:
  Clock& clock_;
  const std::chrono::nanoseconds readTimeout_;
};

}  // namespace

// Deadline::max() stands for no limit; a time-out of zero or less gives it, and so does one too
// long to add to the present time.
Deadline deadlineAfter(Clock& clock, std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) return Deadline::max();
  const auto now = clock.now();
  if (timeout > Deadline::max() - now) return Deadline::max();
  return now + std::chrono::duration_cast<Deadline::duration>(timeout);
}

// The transport and its connections keep a reference to `clock`, which must outlive them.
std::unique_ptr<Transport> socketTransport(Clock& clock, std::chrono::nanoseconds readTimeout) {
  return std::make_unique<SocketTransport>(clock, readTimeout);
}

}  // namespace op::kafka
