/*
 * Carries a connection's bytes over the bare socket or through OpenSSL, loads a listener's TLS
 * settings and acts out the faults that replace a handshake. TlsContext::create prepares the
 * shared settings once; TlsStream::accept makes a session from them, ties it to the socket through
 * a custom BIO and hands out a stream only after the handshake succeeded. No stream closes the
 * descriptor, which stays with the caller. OpenSSL's error queue belongs to the thread, so failing
 * calls empty it to keep old entries out of later error texts.
 */
#include "test-broker/server_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "test-broker/blocking_io.h"

namespace op::test {
namespace {

// ---- a BIO over our socket: send with MSG_NOSIGNAL, EINTR retried ----

int socketOf(BIO* bio) {
  // The descriptor is stored in the pointer value itself, so there is no allocation to free with
  // the BIO.
  return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int bioWrite(BIO* bio, const char* data, int n) {
  // The retry flags are cleared and never set again, so a failed send is final for OpenSSL and not
  // a request to call again later. A short count is fine: OpenSSL sends the rest itself.
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t put = ::send(socketOf(bio), data, static_cast<size_t>(n), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    return put < 0 ? -1 : static_cast<int>(put);
  }
}

int bioRead(BIO* bio, char* data, int n) {
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t got = ::recv(socketOf(bio), data, static_cast<size_t>(n), 0);
    if (got < 0 && errno == EINTR) continue;
    // 0 means that the peer closed its side, -1 that the socket failed.
    return got < 0 ? -1 : static_cast<int>(got);
  }
}

long bioCtrl(BIO*, int cmd, long, void*) {
  // OpenSSL flushes during the handshake and takes 0 as failure. Nothing is buffered here, so a
  // flush has always succeeded; other commands are reported as unsupported.
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* bio) {
  // A BIO with a create callback starts uninitialised, and OpenSSL refuses to read or write it
  // until this is set.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* socketMethod() {
  // Built on first use and shared by all connections for the life of the process; initialisation
  // of a local static is thread-safe.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "test-broker socket");
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_read(m, bioRead);
    BIO_meth_set_ctrl(m, bioCtrl);
    BIO_meth_set_create(m, bioCreate);
    return m;
  }();
  return method;
}

std::string lastTlsError() {
  // Takes the oldest queued error, usually nearest the cause, and drops the rest.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Kept in no OpenSSL call: a key file never asks for a pass phrase on a terminal.
int noPassphrase(char*, int, int, void*) {
  return -1;
}

}  // namespace

bool PlainStream::read(uint8_t* data, size_t n) {
  return readFull(fd_, data, n);
}
bool PlainStream::write(const uint8_t* data, size_t n) {
  return writeFull(fd_, data, n);
}

std::unique_ptr<TlsContext> TlsContext::create(const ListenerOptions& options, std::string& error) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) {
    error = "TLS context: " + lastTlsError();
    return nullptr;
  }
  // Owns ctx from here on, so each early return below frees it.
  std::unique_ptr<TlsContext> context(new TlsContext(ctx));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_default_passwd_cb(ctx, noPassphrase);
  if (SSL_CTX_use_certificate_chain_file(ctx, options.certFile.c_str()) != 1) {
    error = "certificate " + options.certFile + ": " + lastTlsError();
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    error = "key " + options.keyFile + ": " + lastTlsError();
    return nullptr;
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    error = "key " + options.keyFile + " does not match " + options.certFile;
    return nullptr;
  }
  if (!options.clientCaFile.empty()) {
    if (SSL_CTX_load_verify_locations(ctx, options.clientCaFile.c_str(), nullptr) != 1) {
      error = "client CA " + options.clientCaFile + ": " + lastTlsError();
      return nullptr;
    }
    // This list only tells clients which issuers are accepted; the verification uses the
    // certificates loaded above.
    SSL_CTX_set_client_CA_list(ctx, SSL_load_client_CA_file(options.clientCaFile.c_str()));
    // With SSL_VERIFY_PEER alone, a client that sends no certificate would still get in.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return context;
}

TlsContext::~TlsContext() {
  SSL_CTX_free(ctx_);
}

std::unique_ptr<TlsStream> TlsStream::accept(const TlsContext& context, int fd) {
  SSL* ssl = SSL_new(context.get());
  if (!ssl) return nullptr;
  BIO* bio = BIO_new(socketMethod());
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  // One BIO serves both directions, and the session takes over its single reference, so SSL_free
  // releases it.
  SSL_set_bio(ssl, bio, bio);
  std::unique_ptr<TlsStream> stream(new TlsStream(ssl));
  if (SSL_accept(ssl) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return stream;
}

TlsStream::~TlsStream() {
  // Sends close_notify without waiting for the peer's, so the stream must go before the caller
  // closes the socket. After a failed handshake this call can queue an error, which is cleared
  // below.
  SSL_shutdown(ssl_);
  SSL_free(ssl_);
  ERR_clear_error();
}

bool TlsStream::read(uint8_t* data, size_t n) {
  while (n > 0) {
    size_t got = 0;
    // One call returns data from at most one TLS record, so a large frame takes several rounds. A
    // close by the peer before n bytes arrived also ends in false.
    if (SSL_read_ex(ssl_, data, n, &got) != 1) {
      ERR_clear_error();
      return false;
    }
    data += got;
    n -= got;
  }
  return true;
}

bool TlsStream::write(const uint8_t* data, size_t n) {
  while (n > 0) {
    size_t put = 0;
    if (SSL_write_ex(ssl_, data, n, &put) != 1) {
      ERR_clear_error();
      return false;
    }
    data += put;
    n -= put;
  }
  return true;
}

std::string TlsStream::serverName() const {
  const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
  return name ? name : "";
}

std::string TlsStream::version() const {
  return SSL_get_version(ssl_);
}

std::string TlsStream::clientSubject() const {
  // This call adds a reference, which X509_free gives back. The subject has the form "/CN=client"
  // and is cut to fit the buffer.
  X509* peer = SSL_get1_peer_certificate(ssl_);
  if (!peer) return "";
  char line[512];
  X509_NAME_oneline(X509_get_subject_name(peer), line, sizeof line);
  X509_free(peer);
  return line;
}

void misbehaveInTlsHandshake(ListenerFault fault, int fd) {
  // The first record: a 5-byte header with the length in its last two bytes.
  uint8_t header[5];
  if (!readFull(fd, header, sizeof header)) return;
  // Big-endian length: bytes 2 and 1 mean 2 * 256 + 1 = 513 bytes of body. Reading the whole
  // record leaves none of it unread at the close, which could otherwise turn into a reset.
  std::vector<uint8_t> body((size_t{header[3]} << 8) | header[4]);
  if (!readFull(fd, body.data(), body.size())) return;
  if (fault != ListenerFault::GarbageInsteadOfTls) return;
  static const char kGarbage[] = "HTTP/1.1 400 Bad Request\r\nthis is not a TLS record\r\n\r\n";
  if (!writeFull(fd, reinterpret_cast<const uint8_t*>(kGarbage), sizeof kGarbage - 1)) return;
  // Wait (bounded) for the client to give up, so that it reads the bytes rather than a reset.
  pollfd p{fd, POLLIN, 0};
  uint8_t sink[512];
  // The 10 seconds apply to each wait, so they start anew whenever the client sends something;
  // what arrives is thrown away.
  while (::poll(&p, 1, 10'000) > 0) {
    ssize_t got = ::recv(fd, sink, sizeof sink, 0);
    if (got <= 0 && !(got < 0 && errno == EINTR)) return;
  }
}

}  // namespace op::test
