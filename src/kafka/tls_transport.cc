/*
 * Runs TLS over an inner Connection through the OpenSSL function table that openSsl() gives.
 * makeTlsContext builds a shared context with the protocol limits, trust settings and client
 * certificate; TlsTransport dials through the inner transport and completes the handshake before
 * it hands out the connection. OpenSSL does its input and output through a custom BIO, whose
 * callbacks find the TlsConnection and use the inner connection under the deadline that the
 * current operation stored. An inner failure is kept in the TlsConnection and reported once the
 * OpenSSL call returns.
 */
#include "kafka/tls_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/system_error_text.h"
#include "kafka/openssl_library.h"
#include "kafka/socket.h"

namespace op::kafka {

namespace {

// The table that the C callbacks use; set before the first context exists, never changed.
const OpenSsl* gSsl = nullptr;

// The source/sink flag marks a BIO that ends a chain rather than filtering for another.
constexpr int kBioType = 0x70 | BIO_TYPE_SOURCE_SINK;

std::unexpected<Error> configFailure(std::string text) {
  return std::unexpected(configurationError("tls: " + std::move(text)));
}

// Whether `path` can be opened for reading; the system's reason otherwise.
std::optional<std::string> unreadable(const std::string& path) {
  // Opening the file here yields the system's own reason, such as a missing file, before OpenSSL
  // gets the path.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemErrorText(errno);
  ::close(fd);
  return std::nullopt;
}

bool isIpLiteral(const std::string& host) {
  // Large enough for either family's binary form, which is discarded; only whether the text parses
  // counts.
  in6_addr buffer;
  return ::inet_pton(AF_INET, host.c_str(), &buffer) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &buffer) == 1;
}

// The pass-phrase callback: a key that needs one fails, and OpenSSL never prompts.
int refusePassphrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  // Makes the PEM read fail; the flag set above tells loadClientCertificate that encryption was
  // the cause.
  return -1;
}

}  // namespace

// Owns the SSL_CTX and the BIO_METHOD. Every TlsConnection shares ownership of its context, so the
// method outlives the BIOs made from it.
class TlsContext {
 public:
  TlsContext(const OpenSsl& ssl, SSL_CTX* ctx, BIO_METHOD* method, TlsSettings settings)
      : ssl_(ssl), ctx_(ctx), method_(method), settings_(std::move(settings)) {}
  ~TlsContext() {
    ssl_.SSL_CTX_free(ctx_);
    ssl_.BIO_meth_free(method_);
  }
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  const OpenSsl& ssl() const { return ssl_; }
  SSL_CTX* ctx() const { return ctx_; }
  BIO_METHOD* method() const { return method_; }
  const TlsSettings& settings() const { return settings_; }

 private:
  const OpenSsl& ssl_;
  SSL_CTX* ctx_;
  BIO_METHOD* method_;
  TlsSettings settings_;
};

namespace {

// The first certificate that failed verification in a handshake.
struct VerifyFailure {
  long error = 0;
  int depth = 0;
  std::string subject;
};

// One TLS session over one inner connection. deadline_, fresh_ and ioFailure_ carry arguments and
// results between a public call and the BIO callbacks that OpenSSL makes inside it, so calls must
// not overlap. handshake runs once, before any read or write. The object must keep its address,
// because the BIO and the SSL point back to it.
class TlsConnection final : public Connection {
 public:
  TlsConnection(std::shared_ptr<const TlsContext> tls, std::unique_ptr<Connection> inner,
                std::string address)
      : tls_(std::move(tls)),
        ssl_(tls_->ssl()),
        inner_(std::move(inner)),
        address_(std::move(address)) {}
  // The body runs before the members are destroyed, so the context and inner_ still exist while
  // OpenSSL releases the session.
  ~TlsConnection() override {
    if (s_ != nullptr) ssl_.SSL_free(s_);  // also frees the BIO
  }
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  Result<void> handshake(const std::string& host, Deadline deadline) {
    s_ = ssl_.SSL_new(tls_->ctx());
    BIO* bio = s_ ? ssl_.BIO_new(tls_->method()) : nullptr;
    // If only the BIO is missing, s_ stays set and the destructor frees it.
    if (bio == nullptr) return fail("handshake", ssl_.lastErrorText("out of memory"));
    ssl_.BIO_set_data(bio, this);
    // The method has no create callback, so the BIO must be marked as initialized here; OpenSSL
    // refuses to read or write through it otherwise.
    ssl_.BIO_set_init(bio, 1);
    // One BIO serves both directions. SSL_set_bio takes over its single reference, so nothing else
    // here may free it.
    ssl_.SSL_set_bio(s_, bio, bio);
    // verifyCallback finds this object through slot 0.
    ssl_.SSL_set_ex_data(s_, 0, this);

    const TlsSettings& settings = tls_->settings();
    // A configured serverName replaces the dialed host both in SNI and in the certificate check.
    const std::string name = settings.serverName.empty() ? host : settings.serverName;
    const bool ip = isIpLiteral(name);
    // SNI names a host, never an address.
    if (!ip && !name.empty()) {
      ssl_.SSL_ctrl(s_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                    const_cast<char*>(name.c_str()));
    }
    if (settings.verify) {
      // A wildcard has to be a whole label: "*.domain" can match, "b*.domain" cannot.
      ssl_.SSL_set_hostflags(s_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      // A certificate lists IP addresses apart from DNS names, so each kind has its own setter.
      // The name must be set before SSL_connect, during which the check takes place.
      int set = ip ? ssl_.X509_VERIFY_PARAM_set1_ip_asc(ssl_.SSL_get0_param(s_), name.c_str())
                   : ssl_.SSL_set1_host(s_, name.c_str());
      if (set != 1) return fail("handshake", "cannot verify the name " + name);
    }
    deadline_ = deadline;
    // Handshake reads run under the dial's deadline, which may come sooner than the read time-out
    // set on an inner socket, so they must not block in recv.
    fresh_ = false;
    ioFailure_.reset();
    ssl_.ERR_clear_error();
    if (ssl_.SSL_connect(s_) == 1) return {};
    // A socket failure or a rejected certificate also makes SSL_connect fail, with a vaguer reason
    // in OpenSSL, so the recorded causes are looked at first.
    if (ioFailure_) return fail("handshake", ioFailure_->text);
    if (verifyFailure_) {
      return fail("handshake",
                  "certificate verify failed: " +
                      std::string(ssl_.X509_verify_cert_error_string(verifyFailure_->error)) +
                      " (depth " + std::to_string(verifyFailure_->depth) + ", certificate \"" +
                      verifyFailure_->subject + "\")");
    }
    return fail("handshake", ssl_.lastErrorText("the broker ended the handshake"));
  }

  Result<void> writeAll(std::span<const uint8_t> data, Deadline deadline) override {
    // SSL_write with length 0 does not return a positive count, so an empty write would look like
    // a failure below.
    if (data.empty()) return {};
    deadline_ = deadline;
    fresh_ = false;
    ioFailure_.reset();
    // The error queue belongs to the thread and SSL_get_error looks at it, so an entry left by
    // earlier work could be taken for this call's failure.
    ssl_.ERR_clear_error();
    int n = ssl_.SSL_write(s_, data.data(), static_cast<int>(data.size()));
    // Partial writes are not enabled on the context, so a positive result means that all of `data`
    // was written, in however many records.
    if (n > 0) return {};
    return failure("write", n);
  }

  Result<size_t> readSome(std::span<uint8_t> into, Deadline deadline, bool firstOfAnswer) override {
    deadline_ = deadline;
    fresh_ = firstOfAnswer;
    ioFailure_.reset();
    ssl_.ERR_clear_error();
    // SSL_read takes an int; a larger span is filled only up to that limit, and the returned count
    // tells how far.
    const int size = into.size() > 0x7fffffff ? 0x7fffffff : static_cast<int>(into.size());
    int n = ssl_.SSL_read(s_, into.data(), size);
    if (n > 0) return static_cast<size_t>(n);
    return std::unexpected(failure("read", n).error());
  }

  TlsSessionInfo info() const {
    TlsSessionInfo out;
    out.version = ssl_.SSL_get_version(s_);
    if (const SSL_CIPHER* cipher = ssl_.SSL_get_current_cipher(s_))
      out.cipher = ssl_.SSL_CIPHER_get_name(cipher);
    // The call returns a reference of its own, which X509_free gives back below.
    if (X509* cert = ssl_.SSL_get1_peer_certificate(s_)) {
      char buffer[512];
      out.subject = ssl_.X509_NAME_oneline(ssl_.X509_get_subject_name(cert), buffer, sizeof buffer);
      out.issuer = ssl_.X509_NAME_oneline(ssl_.X509_get_issuer_name(cert), buffer, sizeof buffer);
      int days = 0, seconds = 0;
      // A null start means now. Days are whole, with the remainder in seconds: 36 hours left give
      // 1, and an expired certificate can give a negative number.
      if (ssl_.ASN1_TIME_diff(&days, &seconds, nullptr, ssl_.X509_get0_notAfter(cert)) == 1)
        out.daysLeft = days;
      ssl_.X509_free(cert);
    }
    return out;
  }

  // The BIO's side: the inner connection's reads and writes under the current deadline.
  int bioWrite(const char* data, int length) {
    // The inner writeAll sends the full length or fails, so OpenSSL sees neither a partial write
    // nor a request to retry.
    auto written = inner_->writeAll(
        std::span(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length)), deadline_);
    if (!written) {
      // The Error cannot pass through OpenSSL's C interface, so it waits here for the operation
      // that made the call.
      ioFailure_ = written.error();
      return -1;
    }
    return length;
  }
  int bioRead(char* into, int length) {
    auto n =
        inner_->readSome(std::span(reinterpret_cast<uint8_t*>(into), static_cast<size_t>(length)),
                         deadline_, fresh_);
    // One SSL_read may need several inner reads to complete a record. Only the first may block in
    // recv; later ones have less time left.
    fresh_ = false;
    if (!n) {
      ioFailure_ = n.error();
      return -1;
    }
    return static_cast<int>(*n);
  }
  void onVerifyFailure(long error, int depth, X509* cert) {
    if (verifyFailure_) return;
    // Zeroed so that the subject reads as empty when there is no current certificate.
    char buffer[512] = {};
    if (cert != nullptr)
      ssl_.X509_NAME_oneline(ssl_.X509_get_subject_name(cert), buffer, sizeof buffer);
    verifyFailure_ = VerifyFailure{error, depth, buffer};
  }

 private:
  std::unexpected<Error> fail(std::string_view operation, const std::string& reason) const {
    return std::unexpected(networkError("tls " + std::string(operation) +
                                        (operation == "handshake" ? " with "
                                         : operation == "read"    ? " from "
                                                                  : " to ") +
                                        address_ + " failed: " + reason));
  }

  // The failure of an SSL_read or SSL_write that returned `n`: the socket's own failure as it
  // is (a time-out reads as every other), else OpenSSL's reason.
  std::unexpected<Error> failure(std::string_view operation, int n) {
    if (ioFailure_) return std::unexpected(*ioFailure_);
    int code = ssl_.SSL_get_error(s_, n);
    // The peer ended the session in an orderly way with a close alert. A socket that ends without
    // one fails in the inner read and is reported through ioFailure_.
    if (code == SSL_ERROR_ZERO_RETURN) return fail(operation, "the broker closed the TLS session");
    return fail(operation, ssl_.lastErrorText("broken TLS record"));
  }

  // Declared before ssl_, which is initialized from it.
  std::shared_ptr<const TlsContext> tls_;
  const OpenSsl& ssl_;
  std::unique_ptr<Connection> inner_;
  std::string address_;
  SSL* s_ = nullptr;
  Deadline deadline_ = Deadline::max();
  bool fresh_ = false;
  std::optional<Error> ioFailure_;
  std::optional<VerifyFailure> verifyFailure_;
};

int bioWrite(BIO* bio, const char* data, int length) {
  // Without retry flags a -1 is final; with one set, SSL_get_error would ask for the call to be
  // repeated.
  gSsl->BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  return static_cast<TlsConnection*>(gSsl->BIO_get_data(bio))->bioWrite(data, length);
}
int bioRead(BIO* bio, char* into, int length) {
  gSsl->BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  // A negative length would turn into a huge size in the cast to size_t.
  if (length <= 0) return 0;
  return static_cast<TlsConnection*>(gSsl->BIO_get_data(bio))->bioRead(into, length);
}
// OpenSSL flushes the BIO during the handshake and takes 0 for failure, so that command must give
// 1; the others are answered with 0.
long bioCtrl(BIO*, int command, long, void*) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;  // writes are never buffered here
}

// OpenSSL passes ok = 1 for a certificate it accepts and 0 for a problem. A problem is recorded
// and never overruled: returning 0 ends the verification and with it the handshake.
int verifyCallback(int ok, X509_STORE_CTX* store) {
  if (ok == 1) return 1;
  auto* s = static_cast<SSL*>(
      gSsl->X509_STORE_CTX_get_ex_data(store, gSsl->SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (s != nullptr) {
    static_cast<TlsConnection*>(gSsl->SSL_get_ex_data(s, 0))
        ->onVerifyFailure(gSsl->X509_STORE_CTX_get_error(store),
                          gSsl->X509_STORE_CTX_get_error_depth(store),
                          gSsl->X509_STORE_CTX_get_current_cert(store));
  }
  return 0;
}

class TlsTransport final : public Transport {
 public:
  TlsTransport(Transport& inner, std::shared_ptr<const TlsContext> tls)
      : inner_(inner), tls_(std::move(tls)) {}

  Result<std::unique_ptr<Connection>> dial(std::string_view address, Deadline deadline) override {
    // The inner dial gets the whole address, but the host alone is needed here for SNI and the
    // name check.
    auto hostPort = net::splitHostPort(address);
    if (!hostPort) return std::unexpected(hostPort.error());
    // The same deadline covers connecting and the handshake, so a slow connect leaves less time
    // for the latter.
    auto dialed = inner_.dial(address, deadline);
    if (!dialed) return std::unexpected(dialed.error());
    // Lives on the heap before the handshake stores its address; moving the pointer out later
    // leaves the object in place. If the handshake fails, destroying it frees the session and the
    // inner connection.
    auto connection =
        std::make_unique<TlsConnection>(tls_, std::move(*dialed), std::string(address));
    // net::dial connects to the same default, so ":9093" is verified as "localhost".
    const std::string host = hostPort->host.empty() ? "localhost" : hostPort->host;
    if (auto shaken = connection->handshake(host, deadline); !shaken)
      return std::unexpected(shaken.error());
    return std::unique_ptr<Connection>(std::move(connection));
  }

 private:
  Transport& inner_;
  std::shared_ptr<const TlsContext> tls_;
};

// Loads the client certificate chain and its key into `ctx`.
Result<void> loadClientCertificate(const OpenSsl& ssl, SSL_CTX* ctx, const TlsSettings& s) {
  if (auto why = unreadable(s.certFile))
    return configFailure("client certificate " + s.certFile + ": " + *why);
  if (auto why = unreadable(s.keyFile))
    return configFailure("client key " + s.keyFile + ": " + *why);
  ssl.ERR_clear_error();
  // The file must start with the client's own certificate, followed by any intermediates.
  if (ssl.SSL_CTX_use_certificate_chain_file(ctx, s.certFile.c_str()) != 1) {
    return configFailure("client certificate " + s.certFile + ": " +
                         ssl.lastErrorText("not a PEM certificate"));
  }
  // Reading the key through a BIO lets refusePassphrase receive `asked`, which tells an encrypted
  // key from a malformed one.
  BIO* file = ssl.BIO_new_file(s.keyFile.c_str(), "r");
  if (file == nullptr) {
    return configFailure("client key " + s.keyFile + ": " + ssl.lastErrorText("cannot be opened"));
  }
  bool asked = false;
  EVP_PKEY* key = ssl.PEM_read_bio_PrivateKey(file, nullptr, &refusePassphrase, &asked);
  ssl.BIO_free(file);
  if (key == nullptr) {
    if (asked) {
      ssl.ERR_clear_error();
      return configFailure("client key " + s.keyFile +
                           " is encrypted; give a key without a pass phrase");
    }
    return configFailure("client key " + s.keyFile + ": " +
                         ssl.lastErrorText("not a PEM private key"));
  }
  int used = ssl.SSL_CTX_use_PrivateKey(ctx, key);
  // The context holds its own reference to the key, so this one is released whether or not it was
  // accepted.
  ssl.EVP_PKEY_free(key);
  if (used != 1 || ssl.SSL_CTX_check_private_key(ctx) != 1) {
    ssl.ERR_clear_error();
    return configFailure("client key " + s.keyFile + " does not match the certificate " +
                         s.certFile);
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<const TlsContext>> makeTlsContext(const TlsSettings& settings) {
  auto loaded = openSsl();
  if (!loaded) return std::unexpected(loaded.error());
  const OpenSsl& ssl = **loaded;
  // The C callbacks have no parameter for the table, so it must be set before a connection uses
  // the context.
  gSsl = &ssl;

  BIO_METHOD* method = ssl.BIO_meth_new(kBioType, "order-producer connection");
  // ctx is also null when the method could not be made, so one branch handles both failures.
  SSL_CTX* ctx = method ? ssl.SSL_CTX_new(ssl.TLS_client_method()) : nullptr;
  if (ctx == nullptr) {
    if (method) ssl.BIO_meth_free(method);
    return configFailure(ssl.lastErrorText("cannot make a TLS context"));
  }
  ssl.BIO_meth_set_write(method, &bioWrite);
  ssl.BIO_meth_set_read(method, &bioRead);
  ssl.BIO_meth_set_ctrl(method, &bioCtrl);
  // From here on the shared object owns ctx and method, so the failure returns below free both.
  auto context = std::make_shared<const TlsContext>(ssl, ctx, method, settings);

  ssl.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  ssl.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_3_VERSION, nullptr);
  // Level 2 rejects weak keys, such as RSA keys shorter than 2048 bits.
  ssl.SSL_CTX_set_security_level(ctx, 2);
  ssl.SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // OpenSSL may then ask for more than a record's header at once, so one inner read can bring
  // whole records; the surplus stays buffered for the next SSL_read.
  ssl.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);

  if (settings.verify) {
    ssl.SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &verifyCallback);
    ssl.ERR_clear_error();
    // A CA file replaces the system's trust store rather than adding to it.
    if (!settings.caFile.empty()) {
      if (auto why = unreadable(settings.caFile))
        return configFailure("CA file " + settings.caFile + ": " + *why);
      if (ssl.SSL_CTX_load_verify_locations(ctx, settings.caFile.c_str(), nullptr) != 1) {
        return configFailure("CA file " + settings.caFile + ": " +
                             ssl.lastErrorText("no PEM certificate in it"));
      }
    } else if (ssl.SSL_CTX_set_default_verify_paths(ctx) != 1) {
      return configFailure("the system's trust store: " + ssl.lastErrorText("cannot be read"));
    }
  } else {
    // The broker's certificate is still received, so info() can describe it.
    ssl.SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
  // keyFile is looked at only when certFile is set.
  if (!settings.certFile.empty()) {
    if (auto loadedCert = loadClientCertificate(ssl, ctx, settings); !loadedCert)
      return std::unexpected(loadedCert.error());
  }
  return context;
}

std::unique_ptr<Transport> tlsTransport(Transport& inner, std::shared_ptr<const TlsContext> tls) {
  return std::make_unique<TlsTransport>(inner, std::move(tls));
}

std::optional<TlsSessionInfo> tlsSessionInfo(const Connection& connection) {
  // A connection of another type, such as a plain socket's, gives nullopt.
  auto* tls = dynamic_cast<const TlsConnection*>(&connection);
  if (tls == nullptr) return std::nullopt;
  return tls->info();
}

}  // namespace op::kafka
