/*
 * Runs a loopback TCP listener with one accept thread and one thread per connection. start opens
 * the socket and a wake pipe and launches acceptLoop, which hands each accepted socket to serve.
 * serve opens a plain or TLS stream, then reads size-prefixed frames, passes them through the SASL
 * gate if there is one and then the request handler, and writes the answers. mu_ guards the
 * connection list. A serving thread only shuts its socket down; the descriptor is closed after
 * that thread is joined, so its number cannot be reused while closeConnections may still act on
 * it.
 */
#include "test-broker/connection_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "test-broker/listener.h"
#include "test-broker/request_handler.h"
#include "test-broker/sasl_gate.h"
#include "test-broker/server_stream.h"

namespace op::test {
namespace {

// Largest request frame taken (a real broker's default maximum request size).
constexpr uint32_t kMaxRequestSize = 100 * 1024 * 1024;
// First piece of a request read at once; the buffer then grows with what has arrived, so a
// size that the peer merely claims never becomes an allocation.
constexpr size_t kFirstRequestPiece = 64 * 1024;
// Largest bare SASL token taken (the v0 flow).
constexpr uint32_t kMaxBareToken = 64 * 1024;

// Reads a request of `size` bytes into `request`; false when the peer stops before its end.
bool readRequest(ServerStream& stream, size_t size, std::vector<uint8_t>& request) {
  // The buffer at most doubles per step after the first piece: a 200 KiB request is read as 64, 64
  // and 72 KiB.
  request.clear();
  while (request.size() < size) {
    const size_t have = request.size();
    const size_t piece = std::min(size - have, std::max(have, kFirstRequestPiece));
    request.resize(have + piece);
    if (!stream.read(request.data() + have, piece)) return false;
  }
  return true;
}

}  // namespace

// Returns the bound port, or 0 with error set. A server that is already running is stopped first.
uint16_t ConnectionServer::start(uint16_t port, std::string& error) {
  stop();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return 0;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 64) < 0) {
    error = "listen tcp 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return 0;
  }
  // With port 0 the kernel picks a free port, so the real one is read back from the socket.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (::pipe2(wakePipe_, O_CLOEXEC) < 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    ::close(fd);
    return 0;
  }
  listenFd_ = fd;
  stopping_ = false;
  running_ = true;
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return ntohs(addr.sin_port);
}

void ConnectionServer::stop() {
  // The exchange makes a stop without a running server, or a second stop, do nothing.
  if (!running_.exchange(false)) return;
  {
    // Setting the flag under the lock keeps pause from missing the notification between testing
    // the flag and starting to wait.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  char byte = 0;
  // The byte wakes poll in the accept thread, which is joined before the descriptors it polls are
  // closed.
  [[maybe_unused]] ssize_t ignored = ::write(wakePipe_[1], &byte, 1);
  acceptThread_.join();
  ::close(listenFd_);
  ::close(wakePipe_[0]);
  ::close(wakePipe_[1]);
  listenFd_ = wakePipe_[0] = wakePipe_[1] = -1;
  // The connections are moved out under the lock but joined without it, because a serving thread
  // in pause needs mu_ to finish. splice moves list nodes without relocating them, so the
  // reference each thread holds stays valid.
  std::list<Connection> finished;
  {
    std::lock_guard lock(mu_);
    for (auto& c : connections_)
      ::shutdown(c.fd, SHUT_RDWR);
    finished.splice(finished.end(), connections_);
  }
  for (auto& c : finished) {
    c.thread.join();
    ::close(c.fd);
  }
}

// Only ends the traffic: the entries stay in the list until the next accepted connection or stop
// joins their threads and closes the descriptors.
void ConnectionServer::closeConnections() {
  std::lock_guard lock(mu_);
  for (auto& c : connections_)
    ::shutdown(c.fd, SHUT_RDWR);
}

// Called with mu_ held. done is the last thing a serving thread sets, so the join does not wait
// for a connection still being served.
void ConnectionServer::reapFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->done.load()) {
      it->thread.join();
      ::close(it->fd);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void ConnectionServer::acceptLoop() {
  pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The wake pipe is checked before the listener, so a stop wins over a connection that is
    // waiting to be accepted.
    if (n < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mu_);
    reapFinished();
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++accepted_;
    // The thread keeps a reference to this element, which relies on a std::list never moving its
    // elements; fd is set before the thread starts.
    Connection& c = connections_.emplace_back();
    c.fd = fd;
    c.thread = std::thread([this, &c] {
      serve(c);
      c.done = true;
    });
  }
}

// Waits out the delay and returns true, or returns false as soon as the server is stopping.
// closeConnections does not cut the wait short.
bool ConnectionServer::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu_);
  return !stopCv_.wait_for(lock, delay, [this] { return stopping_.load(); });
}

// Returns null when the TLS handshake fails or a handshake fault was played out, and serve then
// ends the connection. Only completed handshakes are recorded, and the cluster lock is taken after
// the handshake so that a slow peer does not hold up the other brokers.
std::unique_ptr<ServerStream> ConnectionServer::openStream(int fd) {
  if (!listener_ || !listener_->tls()) return std::make_unique<PlainStream>(fd);
  const ListenerFault fault = listener_->options().fault;
  if (fault == ListenerFault::CloseInTlsHandshake || fault == ListenerFault::GarbageInsteadOfTls) {
    misbehaveInTlsHandshake(fault, fd);
    return nullptr;
  }
  auto stream = TlsStream::accept(*listener_->tls(), fd);
  if (!stream) return nullptr;
  std::lock_guard lock(state_.mu);
  state_.tlsHandshakes.push_back(TlsRecord{.brokerId = brokerId_,
                                           .listener = listener_->options().name,
                                           .serverName = stream->serverName(),
                                           .version = stream->version(),
                                           .clientSubject = stream->clientSubject()});
  state_.changed.notify_all();
  return stream;
}

void ConnectionServer::serve(Connection& connection) {
  const int fd = connection.fd;
  std::unique_ptr<ServerStream> stream = openStream(fd);
  if (!stream) {
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  std::optional<SaslGate> sasl;
  if (listener_ && usesSasl(listener_->options().protocol))
    sasl.emplace(*listener_, state_, brokerId_);
  RequestHandler handler(state_, brokerId_, listener_.get(), listenerIndex_);
  std::vector<uint8_t> request;
  std::vector<uint8_t> response;
  auto malformed = [this](std::string_view why) {
    if (state_.options.onMalformed) state_.options.onMalformed(why);
  };
  for (;;) {
    uint8_t sizeBytes[4];
    if (!stream->read(sizeBytes, 4)) break;
    // The size is big-endian and does not count its own four bytes: 00 00 01 00 announces 256
    // more.
    const uint32_t size = (uint32_t{sizeBytes[0]} << 24) | (uint32_t{sizeBytes[1]} << 16) |
                          (uint32_t{sizeBytes[2]} << 8) | uint32_t{sizeBytes[3]};
    const bool bare = sasl && sasl->expectsBareToken();
    // Eight bytes are the least a Kafka request header needs: API key, version and correlation id.
    // A bare token has no header, so it may be shorter, even empty.
    if (bare ? size > kMaxBareToken : (size < 8 || size > kMaxRequestSize)) {
      malformed("frame size " + std::to_string(size));
      break;
    }
    if (!readRequest(*stream, size, request)) break;
    if (sasl) {
      const auto verdict = sasl->handle(request, response);
      if (verdict == SaslGate::Verdict::Close) break;
      // Frames the gate answers itself never reach the request handler; only Pass falls through to
      // it.
      if (verdict != SaslGate::Verdict::Pass) {
        if (!stream->write(response.data(), response.size())) break;
        if (verdict == SaslGate::Verdict::ReplyThenClose) break;
        continue;
      }
    }
    Outcome out = handler.handle(request, response);
    // The delay comes before the action is looked at, so a close or a missing reply is delayed
    // too.
    if (out.delay.count() > 0 && !pause(out.delay)) break;
    if (out.action == Outcome::Action::Close) {
      if (out.malformed) malformed("request that cannot be served");
      break;
    }
    if (out.action == Outcome::Action::NoReply) continue;
    bool ok = true;
    switch (out.fault) {
      case Fault::WrongCorrelationId: {
        // Bytes 4 to 7 of the response hold the correlation id, after the size. An answer to id 7
        // goes out with id 8, and the connection stays open.
        const auto wrong = static_cast<uint32_t>(out.correlationId) + 1;
        for (int i = 0; i < 4; ++i)
          response[4 + i] = static_cast<uint8_t>(wrong >> (24 - 8 * i));
        ok = stream->write(response.data(), response.size());
        break;
      }
      case Fault::TruncatedFrame:
        // Half the frame is sent, and ok = false then closes the connection, so the peer sees the
        // stream end inside the answer.
        stream->write(response.data(), response.size() / 2);
        ok = false;
        break;
      case Fault::OversizedFrame: {
        // Announces 2,147,483,647 bytes but sends only the correlation id. The connection stays
        // open, leaving the peer to judge the size.
        const uint8_t frame[8] = {0x7f,        0xff,        0xff,        0xff,
                                  response[4], response[5], response[6], response[7]};
        ok = stream->write(frame, sizeof frame);
        break;
      }
      default:
        ok = stream->write(response.data(), response.size());
    }
    if (!ok) break;
  }
  stream.reset();  // a TLS close_notify first
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace op::test
