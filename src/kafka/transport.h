#pragma once
// Transport: how a broker connection reaches its broker. Production uses TCP sockets
// (socketTransport); the delivery simulation passes an in-memory cluster whose waits move a
// simulated clock instead of taking time. Deadlines are time points of the producer's Clock,
// so that a simulated clock passes a deadline without waiting; Deadline::max() means none.
//
// Failure texts are the network layer's, the same for every transport: "dial tcp R: connect:
// connection refused", "dial tcp R: i/o timeout", "read tcp R: EOF", "read tcp R: i/o timeout",
// "write tcp R: broken pipe" (R: the numeric peer address).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "common/clock.h"
#include "kafka/errors.h"

namespace op::kafka {

using Deadline = std::chrono::steady_clock::time_point;

// One open byte stream to a broker. Destroying it closes it at once, without waiting.
// Not thread-safe: one caller at a time.
class Connection {
 public:
  virtual ~Connection() = default;
  // Writes all of `data` before `deadline`.
  virtual Result<void> writeAll(std::span<const uint8_t> data, Deadline deadline) = 0;
  // Waits until bytes arrive (before `deadline`), then reads once into `into` (non-empty).
  // Returns the number of bytes read, at least 1; end of stream fails with "read tcp R: EOF".
  // `firstOfAnswer`: the first read after a request was written (a socket may then wait inside
  // the receive call, saving a poll).
  virtual Result<size_t> readSome(std::span<uint8_t> into, Deadline deadline,
                                  bool firstOfAnswer) = 0;
};

// Opens connections. Thread-safe.
class Transport {
 public:
  virtual ~Transport() = default;
  // Connects to `address` ("host:port") before `deadline`.
  virtual Result<std::unique_ptr<Connection>> dial(std::string_view address, Deadline deadline) = 0;
};

// A deadline `timeout` after now on `clock`; a time-out <= 0 means none.
Deadline deadlineAfter(Clock& clock, std::chrono::nanoseconds timeout);

// TCP sockets (kafka/socket.h). A deadline of `clock` becomes a wait of the steady clock for
// the time that `clock` says is left. `readTimeout`: the first read of an answer may wait that
// long inside recv (one syscall instead of a poll and a recv).
std::unique_ptr<Transport> socketTransport(Clock& clock, std::chrono::nanoseconds readTimeout);

}  // namespace op::kafka
