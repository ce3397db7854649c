#pragma once
// Plain TCP sockets for the broker connection: "host:port" parsing, a dial bounded by a
// time-out (non-blocking connect + poll, every address that the host resolves to tried in
// turn), and reads and writes bounded by deadlines (poll; EINTR retried). Failure texts name
// the operation, the address and the reason: "dial tcp 127.0.0.1:1: connect: connection
// refused", "read tcp 127.0.0.1:5000: i/o timeout", "write tcp 127.0.0.1:5000: broken pipe".
// Stateless functions over file descriptors; thread-safe as far as the descriptors are not
// shared.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kafka/errors.h"

namespace op::kafka::net {

using Clock = std::chrono::steady_clock;

// A point in time after which an operation gives up; a time-out <= 0 means none.
Clock::time_point deadlineAfter(std::chrono::nanoseconds timeout);

struct HostPort {
  std::string host;  // without brackets
  uint16_t port = 0;
};

// Splits "host:port" ("[v6]:port" for IPv6). Failure texts: "dial tcp: missing address",
// "dial tcp: address X: missing port in address", "dial tcp: address X: invalid port".
Result<HostPort> splitHostPort(std::string_view address);

struct Dialed {
  int fd = -1;         // non-blocking, close-on-exec, TCP_NODELAY
  std::string remote;  // the numeric peer address, "ip:port" ("[ip]:port" for IPv6)
};

// Resolves (getaddrinfo) and connects within `timeout`. A host that does not resolve fails
// with "dial tcp: lookup HOST: no such host" (or the resolver's reason).
Result<Dialed> dial(std::string_view address, std::chrono::nanoseconds timeout);

// Lets reads of `fd` wait inside recv for a part of `timeout` (SO_RCVTIMEO, three quarters, so
// that the kernel's late timer still fires within `timeout`; <= 0: no limit) and clears
// O_NONBLOCK, so that the first read of an answer needs no poll beforehand. Writes and later
// reads stay non-blocking (MSG_DONTWAIT) and bounded by their deadlines. False when the socket
// refused either change; the descriptor then still works, waiting in poll.
bool waitInReads(int fd, std::chrono::nanoseconds timeout);

// Writes all of `data` before `deadline`, waiting in poll whenever the socket is full.
Result<void> writeAllBefore(int fd, std::span<const uint8_t> data, Clock::time_point deadline,
                            std::string_view remote);

// Waits until readable (before `deadline`), then reads once into `into` (non-empty).
// Returns the number of bytes read, at least 1; end of stream fails with "read tcp R: EOF".
// `waitInRecv`: the first recv may block, on a descriptor prepared by waitInReads with a
// time-out no longer than the time left before `deadline` (one syscall instead of a failed
// recv, a poll and a recv); when it ends without data, and for every later wait, poll waits
// until `deadline`.
Result<size_t> readSome(int fd, std::span<uint8_t> into, Clock::time_point deadline,
                        std::string_view remote, bool waitInRecv = false);

}  // namespace op::kafka::net
