#pragma once
// The byte stream of one accepted connection: the socket itself or TLS over it. Whole-buffer
// reads and writes; false when the peer closes or the stream fails first. Not thread-safe;
// one per connection thread.

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "test-broker/listener_options.h"

namespace op::test {

class ServerStream {
 public:
  virtual ~ServerStream() = default;
  virtual bool read(uint8_t* data, size_t n) = 0;
  virtual bool write(const uint8_t* data, size_t n) = 0;
};

class PlainStream : public ServerStream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  bool read(uint8_t* data, size_t n) override;
  bool write(const uint8_t* data, size_t n) override;

 private:
  int fd_;
};

// A listener's TLS settings, loaded once: certificate chain, key, the CA for client
// certificates. Thread-safe once made.
class TlsContext {
 public:
  // Null with `error` set when a file does not load or the key does not match.
  static std::unique_ptr<TlsContext> create(const ListenerOptions& options, std::string& error);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  SSL_CTX* get() const { return ctx_; }

 private:
  explicit TlsContext(SSL_CTX* ctx) : ctx_(ctx) {}
  SSL_CTX* ctx_;
};

// TLS over a connected socket. Reads and writes go through the socket with MSG_NOSIGNAL, so
// that a client's reset never raises SIGPIPE in the process that hosts the broker.
class TlsStream : public ServerStream {
 public:
  // Runs the server handshake; null when it fails (the client sees the alert or the close).
  static std::unique_ptr<TlsStream> accept(const TlsContext& context, int fd);
  ~TlsStream() override;
  bool read(uint8_t* data, size_t n) override;
  bool write(const uint8_t* data, size_t n) override;

  std::string serverName() const;     // SNI; empty when the client sent none
  std::string version() const;        // "TLSv1.3"
  std::string clientSubject() const;  // empty without a client certificate

 private:
  explicit TlsStream(SSL* ssl) : ssl_(ssl) {}
  SSL* ssl_;
};

// The listener faults that replace the TLS handshake: reads the client's first record, then
// closes (CloseInTlsHandshake) or answers bytes that are no TLS record and waits for the
// client to give up (GarbageInsteadOfTls). The caller closes the socket afterwards.
void misbehaveInTlsHandshake(ListenerFault fault, int fd);

}  // namespace op::test
