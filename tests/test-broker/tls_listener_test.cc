// The test broker's TLS listeners through an OpenSSL client in the test: what the handshake
// records (SNI, version, client certificate), what each certificate of the test CA fails with,
// mutual TLS, the TLS faults, and Kafka frames (plain and SASL) inside TLS.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "test-broker/raw_client.h"
#include "test-broker/test_broker.h"
#include "test-broker/test_certificates.h"

namespace op::test {
namespace {

using namespace std::chrono_literals;

// ApiVersions v0 from "order-producer", correlation id 1.
const char* const kApiVersionsV0 = "000000180012000000000001000e6f726465722d70726f6475636572";
// SaslHandshake v0 PLAIN, its answer with the default mechanisms, the bare PLAIN token.
const char* const kHandshakeV0Plain =
    "0000001f0011000000000001000e6f726465722d70726f64756365720005504c41494e";
const char* const kBarePlainToken = "0000001300616c69636500616c6963652d736563726574";

// An empty string switches its step off: no caFile loads no trust anchors, no certFile presents no
// client certificate, and keyFile is read only when certFile is set. The default initializers let
// a caller name just the fields it needs, as trusting() does.
struct ClientSettings {
  std::string caFile;
  std::string serverName;  // SNI and the name verified; empty: neither
  bool verify = true;
  std::string certFile{}, keyFile{}, keyPassphrase{};
};

// One TLS connection to 127.0.0.1:port. After connect(), `error` holds OpenSSL's reason for a
// failure and `verifyResult` the certificate check's code.
class TlsClient {
 public:
  TlsClient() = default;
  // Copes with a connect() that stopped early, since handles it never reached are still null or
  // -1. SSL_set_fd leaves ownership of the descriptor with the caller, so it has to be closed
  // here. No SSL_shutdown is sent; the server just sees the socket close.
  ~TlsClient() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }

  // Call it once per object, because the handles are assigned without releasing earlier ones.
  // send(), receive() and version() need the SSL object, which exists only after the TCP
  // connection succeeded, so callers go on only when this returns true.
  bool connect(uint16_t port, const ClientSettings& s) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    if (!s.caFile.empty()) SSL_CTX_load_verify_locations(ctx_, s.caFile.c_str(), nullptr);
    // With SSL_VERIFY_NONE a client goes on with the handshake whatever the certificate check
    // finds; with SSL_VERIFY_PEER a failed check aborts it.
    SSL_CTX_set_verify(ctx_, s.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    // Has to come before the key is loaded, which is when an encrypted PEM file is decrypted.
    // OpenSSL's default callback reads the user data as a C string and the context keeps only the
    // pointer, so the settings must live until the key is loaded.
    if (!s.keyPassphrase.empty()) {
      SSL_CTX_set_default_passwd_cb_userdata(ctx_, const_cast<char*>(s.keyPassphrase.c_str()));
    }
    // The certificate goes first so that loading the key can check that the two belong together.
    if (!s.certFile.empty() &&
        (SSL_CTX_use_certificate_chain_file(ctx_, s.certFile.c_str()) != 1 ||
         SSL_CTX_use_PrivateKey_file(ctx_, s.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)) {
      return fail("client certificate");
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      return fail("connect");
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    // SNI only tells the server which name is wanted. SSL_set1_host is what makes verification
    // compare the certificate with it; without that, a certificate from the trusted CA would pass
    // for any name.
    if (!s.serverName.empty()) {
      SSL_set_tlsext_host_name(ssl_, s.serverName.c_str());
      SSL_set1_host(ssl_, s.serverName.c_str());
    }
    const bool ok = SSL_connect(ssl_) == 1;
    // Read before the outcome is returned, so that a refused certificate still leaves its code for
    // the test to compare.
    verifyResult = SSL_get_verify_result(ssl_);
    return ok || fail("handshake");
  }

  // The socket blocks and partial writes are not enabled, so success means the whole frame was
  // written and `put` needs no check.
  bool send(const std::vector<uint8_t>& frame) {
    size_t put = 0;
    return SSL_write_ex(ssl_, frame.data(), frame.size(), &put) == 1 || fail("write");
  }
  // One answer frame, size field included; nullopt on a close or a failure.
  std::optional<std::vector<uint8_t>> receive() {
    // The prefix counts only the bytes after itself: 00 00 00 0a means 10 more, and the returned
    // vector holds 14. A size of 0 is valid and yields just the 4 prefix bytes.
    std::vector<uint8_t> frame(4);
    if (!read(frame.data(), 4)) return std::nullopt;
    // Widening to size_t before the shift matters: a plain uint8_t would promote to int, and a
    // first byte of 0x80 or more would be shifted into the sign bit.
    const size_t size =
        (size_t{frame[0]} << 24) | (size_t{frame[1]} << 16) | (size_t{frame[2]} << 8) | frame[3];
    // Caps the allocation at 1 MiB (1048576 bytes) when the prefix is nonsense. This path returns
    // without setting `error`.
    if (size > (1u << 20)) return std::nullopt;
    frame.resize(4 + size);
    if (!read(frame.data() + 4, size)) return std::nullopt;
    return frame;
  }
  std::string version() const { return SSL_get_version(ssl_); }

  std::string error;
  long verifyResult = X509_V_OK;

 private:
  // SSL_read_ex may deliver fewer bytes than asked, for instance at the end of a TLS record, hence
  // the loop. With n at 0 it succeeds without touching the connection, which an empty body relies
  // on.
  bool read(uint8_t* data, size_t n) {
    while (n > 0) {
      size_t got = 0;
      if (SSL_read_ex(ssl_, data, n, &got) != 1) return fail("read");
      data += got;
      n -= got;
    }
    return true;
  }
  // Takes the oldest entry of the thread's error queue and drops the rest, so a later failure
  // cannot report a stale reason. A failed socket connect queues nothing and keeps the default
  // text. Returning false lets callers write `ok || fail(...)`.
  bool fail(const char* where) {
    char text[256] = "no OpenSSL reason";
    if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    error = std::string(where) + ": " + text;
    return false;
  }
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
};

// GoogleTest builds a new fixture for each test, so each has its own certificates. They outlive
// the cluster, which is a local of the test body.
class TlsListener : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    certs_ = TestCertificates::create(&error);
    ASSERT_TRUE(certs_) << error;
  }
  // The stem selects certificate and key together: "expired" gives expired.pem and expired.key.
  ListenerOptions listener(std::string name, SecurityProtocol protocol = SecurityProtocol::Ssl,
                           const std::string& stem = "server") {
    ListenerOptions l;
    l.name = std::move(name);
    l.protocol = protocol;
    l.certFile = certs_->file(stem + ".pem");
    l.keyFile = certs_->file(stem + ".key");
    l.users = {{"alice", "alice-secret"}};
    return l;
  }
  std::unique_ptr<TestCluster> start(std::vector<ListenerOptions> listeners) {
    ClusterOptions options;
    options.topics = {{"orders", 1}};
    options.listeners = std::move(listeners);
    std::string error;
    auto cluster = TestCluster::start(options, &error);
    // ASSERT_TRUE cannot be used in a function that returns a value, so callers must assert the
    // pointer themselves before using it.
    EXPECT_TRUE(cluster) << error;
    return cluster;
  }
  ClientSettings trusting(std::string serverName = "localhost") const {
    return ClientSettings{.caFile = certs_->file("ca.pem"), .serverName = std::move(serverName)};
  }
  std::unique_ptr<TestCertificates> certs_;
};

TEST_F(TlsListener, CarriesKafkaFramesAndRecordsTheHandshake) {
  auto cluster = start({listener("SSL")});
  ASSERT_TRUE(cluster);
  const uint16_t port = cluster->broker(0).port("SSL");
  for (const char* name : {"localhost", "127.0.0.1", ""}) {
    SCOPED_TRACE(name);
    TlsClient client;
    auto settings = trusting(name);
    // The nameless client also turns verification off, so it checks neither name nor chain.
    if (!*name) settings.verify = false;
    ASSERT_TRUE(client.connect(port, settings)) << client.error;
    EXPECT_EQ(client.version(), "TLSv1.3");
    ASSERT_TRUE(client.send(fromHex(kApiVersionsV0)));
    auto answer = client.receive();
    ASSERT_TRUE(answer) << client.error;
    // Two hex digits stand for one byte: 8 digits skip the size field, then 8 hold the correlation
    // id and 4 the error code.
    EXPECT_EQ(toHex(*answer).substr(8, 12), "000000010000") << "correlation id 1, code 0";
  }
  const auto records = cluster->tlsHandshakes();
  ASSERT_EQ(records.size(), 3u);
  // The name the client sent, and none when it sent none.
  EXPECT_EQ(records[0].serverName, "localhost");
  EXPECT_EQ(records[2].serverName, "");
  for (const auto& r : records) {
    EXPECT_EQ(r.listener, "SSL");
    EXPECT_EQ(r.version, "TLSv1.3");
    EXPECT_EQ(r.clientSubject, "");
  }
}

// The client trusts the same CA throughout; only the listener and the expected name vary, so each
// code points to one cause.
TEST_F(TlsListener, EachCertificateOfTheTestCaFailsTheCheckItIsFor) {
  auto cluster =
      start({listener("GOOD"), listener("WRONG_NAME", SecurityProtocol::Ssl, "wrong-name"),
             listener("EXPIRED", SecurityProtocol::Ssl, "expired"),
             listener("UNTRUSTED", SecurityProtocol::Ssl, "untrusted")});
  ASSERT_TRUE(cluster);
  struct Case {
    const char* listener;
    const char* name;
    long verifyResult;
  };
  for (const Case& c :
       {Case{"GOOD", "localhost", X509_V_OK}, Case{"GOOD", "127.0.0.1", X509_V_OK},
        Case{"GOOD", "other.invalid", X509_V_ERR_HOSTNAME_MISMATCH},
        Case{"WRONG_NAME", "localhost", X509_V_ERR_HOSTNAME_MISMATCH},
        Case{"EXPIRED", "localhost", X509_V_ERR_CERT_HAS_EXPIRED},
        Case{"UNTRUSTED", "localhost", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY}}) {
    SCOPED_TRACE(std::string(c.listener) + " as " + c.name);
    TlsClient client;
    const bool ok = client.connect(cluster->broker(0).port(c.listener), trusting(c.name));
    // Verification is on, so the handshake must succeed exactly when the expected code is
    // X509_V_OK.
    EXPECT_EQ(ok, c.verifyResult == X509_V_OK) << client.error;
    EXPECT_EQ(client.verifyResult, c.verifyResult)
        << X509_verify_cert_error_string(client.verifyResult);
  }
}

TEST_F(TlsListener, MutualTlsRequiresAClientCertificateOfTheConfiguredCa) {
  auto mtls = listener("MTLS");
  mtls.clientCaFile = certs_->file("ca.pem");
  auto cluster = start({mtls});
  ASSERT_TRUE(cluster);
  struct Case {
    const char* what;
    std::string cert, key, passphrase;
    bool accepted;
  };
  const Case cases[] = {
      {"none", "", "", "", false},
      {"of the CA", certs_->file("client.pem"), certs_->file("client.key"), "", true},
      {"with its encrypted key", certs_->file("client.pem"), certs_->file("client-encrypted.key"),
       "test-passphrase", true},
      {"of another CA", certs_->file("untrusted-client.pem"), certs_->file("untrusted-client.key"),
       "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TlsClient client;
    auto settings = trusting();
    settings.certFile = c.cert;
    settings.keyFile = c.key;
    settings.keyPassphrase = c.passphrase;
    // With TLS 1.3 the server's refusal arrives after the client's handshake: on the first read.
    const bool ok = client.connect(cluster->broker(0).port("MTLS"), settings) &&
                    client.send(fromHex(kApiVersionsV0)) && client.receive().has_value();
    EXPECT_EQ(ok, c.accepted) << client.error;
  }
  const auto records = cluster->tlsHandshakes();
  // Only the two accepted cases leave a record, in the order they ran; the two refused ones leave
  // none.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].clientSubject, "/CN=order-producer");
}

TEST_F(TlsListener, FaultsBreakTheHandshakeAsTheyName) {
  auto close = listener("CLOSE");
  close.fault = ListenerFault::CloseInTlsHandshake;
  auto garbage = listener("GARBAGE");
  garbage.fault = ListenerFault::GarbageInsteadOfTls;
  auto cluster = start({close, garbage});
  ASSERT_TRUE(cluster);
  // The reasons are matched as parts of OpenSSL's own text. A TCP connect failure would not pass,
  // since its error carries no such reason.
  for (const auto& [name, reason] :
       {std::pair{"CLOSE", "unexpected eof"}, std::pair{"GARBAGE", "wrong version number"}}) {
    TlsClient client;
    EXPECT_FALSE(client.connect(cluster->broker(0).port(name), trusting()));
    EXPECT_NE(client.error.find(reason), std::string::npos) << name << ": " << client.error;
  }
  EXPECT_TRUE(cluster->tlsHandshakes().empty());
}

TEST_F(TlsListener, SaslInsideTlsTakesTheV0Flow) {
  auto cluster = start({listener("SASL_SSL", SecurityProtocol::SaslSsl)});
  ASSERT_TRUE(cluster);
  TlsClient client;
  ASSERT_TRUE(client.connect(cluster->broker(0).port("SASL_SSL"), trusting())) << client.error;
  ASSERT_TRUE(client.send(fromHex(kHandshakeV0Plain)));
  auto answer = client.receive();
  ASSERT_TRUE(answer);
  // The 16 digits are the correlation id (8), the error code (4) and the upper half of the
  // mechanism count (4), which is zero for any short list.
  EXPECT_EQ(toHex(*answer).substr(8, 16), "0000000100000000") << "correlation id 1, code 0";
  ASSERT_TRUE(client.send(fromHex(kBarePlainToken)));
  answer = client.receive();
  ASSERT_TRUE(answer);
  // The bare token is answered by a size field of 0 alone, so the whole frame is these 4 bytes,
  // with no correlation id.
  EXPECT_EQ(toHex(*answer), "00000000");
  ASSERT_EQ(cluster->authentications().size(), 1u);
  EXPECT_TRUE(cluster->authentications()[0].succeeded);
}

}  // namespace
}  // namespace op::test
