/*
 * Opens, reads and writes TCP sockets under absolute steady-clock deadlines. dial splits and
 * resolves the address and tries the results against one shared deadline; the descriptor it
 * returns belongs to the caller, who passes it to writeAllBefore and readSome. Those two attempt
 * the system call first and go to poll only when it would block. waitInReads, called once after
 * dial, lets the first recv of an answer block instead. Failures come back as error values whose
 * text is built from errno.
 */
#include "kafka/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>

#include "common/system_error_text.h"

namespace op::kafka::net {
namespace {

std::unexpected<Error> fail(std::string text) {
  return std::unexpected(networkError(std::move(text)));
}

// Milliseconds that poll may wait before `deadline` (-1: no deadline), rounded up so that a
// wait never ends before its deadline.
int pollMillis(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  auto left = deadline - Clock::now();
  // A deadline already past still lets poll look once without waiting, so a descriptor that is
  // ready counts as ready.
  if (left <= Clock::duration::zero()) return 0;
  // With 0.4 ms left, rounding down would give 0 and make waitFor spin; ceil gives 1.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // Keeps the count within int. When the cap (about 11.6 days) ends a poll early, waitFor sees
  // that its deadline has not passed and polls again.
  return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

// Waits for `events` on `fd`. 1: ready, 0: deadline passed, -1: poll failed (errno).
int waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, pollMillis(deadline));
    // The next round computes the remaining time anew, so signals do not lengthen the wait.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // POLLERR and POLLHUP also end up here, though not asked for; the caller's next system call
    // then brings out the actual error.
    if (n > 0) return 1;
    if (Clock::now() >= deadline) return 0;
  }
}

// Takes AF_INET and AF_INET6 only, which dial checks beforehand. Ports are stored in network byte
// order: the bytes 0x23 0x84 give 9092.
std::string numericAddress(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = {};
  uint16_t port = 0;
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  auto* in4 = reinterpret_cast<const sockaddr_in*>(sa);
  ::inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
  port = ntohs(in4->sin_port);
  return std::string(host) + ":" + std::to_string(port);
}

// One connection attempt; on failure `fd` is closed and the text returned.
Result<int> connectOne(const addrinfo& ai, Clock::time_point deadline, const std::string& remote) {
  int fd = ::socket(ai.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return fail("dial tcp " + remote + ": socket: " + systemErrorText(errno));
  int rc = ::connect(fd, ai.ai_addr, ai.ai_addrlen);
  // EINPROGRESS is the normal answer of a non-blocking connect, and after EINTR the attempt goes
  // on in the background as well. Both wait below for the socket to become writable.
  if (rc < 0 && errno != EINPROGRESS && errno != EINTR) {
    // Saved first because close may change errno.
    int err = errno;
    ::close(fd);
    return fail("dial tcp " + remote + ": connect: " + systemErrorText(err));
  }
  if (rc < 0) {
    int ready = waitFor(fd, POLLOUT, deadline);
    int err = 0;
    socklen_t len = sizeof err;
    // Writable only means that the attempt has ended; SO_ERROR tells how, with 0 for success.
    if (ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
    if (ready != 1 || err != 0) {
      int pollErr = errno;
      ::close(fd);
      if (ready == 0) return fail("dial tcp " + remote + ": i/o timeout");
      return fail("dial tcp " + remote +
                  ": connect: " + systemErrorText(ready < 0 ? pollErr : err));
    }
  }
  // Sends small requests at once instead of holding them for the peer's acknowledgement. The
  // result is ignored because the connection works without the option.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// How long one recv may block (SO_RCVTIMEO) in a read that must end within `timeout`. The
// kernel's timer for a receive time-out fires late, by up to an eighth of its length (30 s set:
// 30.5-32 s measured). Three quarters of the time-out, even an eighth late, still ends before
// the deadline; poll, whose own lateness is a few milliseconds, waits the rest.
std::chrono::nanoseconds recvTimerFor(std::chrono::nanoseconds timeout) {
  // For 30 s the timer is 22.5 s; an eighth late makes about 25.3 s, and poll has the rest.
  return timeout - timeout / 4;  // three quarters, without overflow for long time-outs
}

}  // namespace

Clock::time_point deadlineAfter(std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) return Clock::time_point::max();
  auto now = Clock::now();
  // Compares with the room left on the clock, because adding first could overflow.
  if (timeout > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

Result<HostPort> splitHostPort(std::string_view address) {
  if (address.empty()) return fail("dial tcp: missing address");
  const std::string quoted(address);
  std::string_view host, port;
  if (address.front() == '[') {
    auto close = address.find(']');
    if (close == std::string_view::npos) {
      return fail("dial tcp: address " + quoted + ": missing ']' in address");
    }
    // In "[::1]:9092" the bracket closes at index 4, so host is the 3 characters "::1" and rest is
    // ":9092".
    host = address.substr(1, close - 1);
    auto rest = address.substr(close + 1);
    if (rest.empty()) return fail("dial tcp: address " + quoted + ": missing port in address");
    if (rest.front() != ':')
      return fail("dial tcp: address " + quoted + ": unexpected ']' in address");
    port = rest.substr(1);
  } else {
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) {
      return fail("dial tcp: address " + quoted + ": missing port in address");
    }
    host = address.substr(0, colon);
    // The split was at the last colon, so a colon left in host means an IPv6 address without
    // brackets, where the port cannot be told from the address.
    if (host.find(':') != std::string_view::npos) {
      return fail("dial tcp: address " + quoted + ": too many colons in address");
    }
    port = address.substr(colon + 1);
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The parse must use up the whole text: "9092x" stops early and fails, and "70000" parses but
  // exceeds the range. Port 0 is accepted.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return fail("dial tcp: address " + quoted + ": invalid port");
  }
  return HostPort{std::string(host), static_cast<uint16_t>(value)};
}

Result<Dialed> dial(std::string_view address, std::chrono::nanoseconds timeout) {
  auto hostPort = splitHostPort(address);
  if (!hostPort) return std::unexpected(hostPort.error());
  // Taken before the lookup, so the time getaddrinfo needs leaves less for the connection
  // attempts.
  const auto deadline = deadlineAfter(timeout);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  const std::string service = std::to_string(hostPort->port);
  // An empty host means this machine, as "localhost".
  const std::string host = hostPort->host.empty() ? "localhost" : hostPort->host;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    std::string why = (rc == EAI_NONAME || rc == EAI_NODATA) ? "no such host"
                      : rc == EAI_SYSTEM                     ? systemErrorText(errno)
                                                             : ::gai_strerror(rc);
    return fail("dial tcp: lookup " + host + ": " + why);
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  // Returned as it is only when no result is IPv4 or IPv6; otherwise the latest attempt's failure
  // replaces it.
  Error last = networkError("dial tcp " + std::string(address) + ": no usable address");
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    std::string remote = numericAddress(ai->ai_addr);
    auto fd = connectOne(*ai, deadline, remote);
    if (fd) return Dialed{*fd, std::move(remote)};
    last = fd.error();
    // A first address that uses up the deadline leaves no attempt for the ones after it.
    if (Clock::now() >= deadline) break;
  }
  return std::unexpected(last);
}

bool waitInReads(int fd, std::chrono::nanoseconds timeout) {
  timeval limit{};
  if (timeout > std::chrono::nanoseconds::zero()) {
    auto us = std::chrono::ceil<std::chrono::microseconds>(recvTimerFor(timeout)).count();
    if (us == 0) us = 1;  // 0 would mean no limit
    limit.tv_sec = static_cast<time_t>(us / 1'000'000);
    limit.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
  }
  // The limit is set before O_NONBLOCK is cleared: if it is refused, the descriptor stays
  // non-blocking instead of blocking without a limit.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return false;
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

Result<void> writeAllBefore(int fd, std::span<const uint8_t> data, Clock::time_point deadline,
                            std::string_view remote) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a broken connection into EPIPE instead of a SIGPIPE that could end the
    // process. MSG_DONTWAIT is needed because waitInReads may have cleared O_NONBLOCK.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data = data.subspan(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int ready = waitFor(fd, POLLOUT, deadline);
      if (ready == 1) continue;
      if (ready == 0) return fail("write tcp " + std::string(remote) + ": i/o timeout");
    }
    // Also reached when waitFor returns -1; errno is then poll's.
    return fail("write tcp " + std::string(remote) + ": " + systemErrorText(errno));
  }
  return {};
}

Result<size_t> readSome(int fd, std::span<uint8_t> into, Clock::time_point deadline,
                        std::string_view remote, bool waitInRecv) {
  int flags = waitInRecv ? 0 : MSG_DONTWAIT;
  for (;;) {
    ssize_t n = ::recv(fd, into.data(), into.size(), flags);
    if (n > 0) return static_cast<size_t>(n);
    // An empty `into` would make recv return 0 too and be taken for the end of the stream.
    if (n == 0) return fail("read tcp " + std::string(remote) + ": EOF");
    // After one wait in recv (ended by its time-out or a signal), the rest is up to poll.
    flags = MSG_DONTWAIT;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      int ready = waitFor(fd, POLLIN, deadline);
      if (ready == 1) continue;
      if (ready == 0) return fail("read tcp " + std::string(remote) + ": i/o timeout");
    }
    return fail("read tcp " + std::string(remote) + ": " + systemErrorText(errno));
  }
}

}  // namespace op::kafka::net
