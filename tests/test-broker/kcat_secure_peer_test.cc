// The test broker's secured listeners driven by an independent client, Debian's kcat
// (librdkafka with OpenSSL and SASL): it delivers through every listener kind and mechanism,
// and refuses each fault that librdkafka can see, with the reason librdkafka gives.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test-broker/test_broker.h"
#include "test-broker/test_certificates.h"

namespace op::test {
namespace {

using namespace std::chrono_literals;

// Produce 0-3, Fetch 0-5, Metadata 0-4, ApiVersions 0-1 (a 0.11 broker): librdkafka then sends
// record batches that the broker takes; SASL listeners add SaslHandshake and SaslAuthenticate.
const std::vector<ApiRange> kAdvertised = {{0, 0, 3}, {1, 0, 5}, {3, 0, 4}, {18, 0, 1}};

// The status stays -1 if the shell could not be started; otherwise it is what pclose returns, 0
// for a clean exit.
struct Run {
  int status = -1;
  std::string output;
};

// Runs kcat as a producer of `input` ("key:value" lines) with `settings` (-X pairs).
Run produce(const std::string& kcat, const std::string& bootstrap, const std::string& settings,
            const std::string& input = "k:v\n") {
  // The shell sees the input in single quotes, so it must not contain one. '%s' keeps printf from
  // interpreting the text. The pipeline's status is that of its last command, kcat, and 2>&1
  // brings its error lines into the output. The message timeout ends a run that cannot deliver.
  const std::string command = "printf '%s' '" + input + "' | " + kcat + " -P -b " + bootstrap +
                              " -t orders -K: -X message.timeout.ms=5000 " + settings + " 2>&1";
  Run run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  // Reads to the end of the output before pclose, so that kcat cannot block on a full pipe or lose
  // its reader.
  while (std::fgets(buffer, sizeof buffer, pipe))
    run.output += buffer;
  run.status = ::pclose(pipe);
  return run;
}

class KcatSecurePeer : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT here keeps the test body from running, so the tests can use kcat_
  // and certs_ without checking them.
  void SetUp() override {
    const char* kcat = std::getenv("OP_KCAT");
    if (!kcat || !*kcat) GTEST_SKIP() << "kcat is not installed";
    kcat_ = kcat;
    std::string error;
    certs_ = TestCertificates::create(&error);
    ASSERT_TRUE(certs_) << error;
  }

  // A listener without faults: a test changes one thing in the result to get the case it wants.
  // `certStem` picks the certificate and key pair, such as "wrong-name".
  ListenerOptions listener(std::string name, SecurityProtocol protocol,
                           std::string certStem = "server") {
    ListenerOptions l;
    l.name = std::move(name);
    l.protocol = protocol;
    l.certFile = certs_->file(certStem + ".pem");
    l.keyFile = certs_->file(certStem + ".key");
    // The second name holds the two characters that SCRAM must escape: "a=b,c" travels as
    // "a=3Db=2Cc", and the broker has to turn it back to find the user.
    l.users = {{"alice", "alice-secret"}, {"a=b,c", "other-secret"}};
    return l;
  }

  std::unique_ptr<TestCluster> start(std::vector<ListenerOptions> listeners) {
    ClusterOptions options;
    options.topics = {{"orders", 1}};
    options.advertisedVersions = kAdvertised;
    options.listeners = std::move(listeners);
    std::string error;
    auto cluster = TestCluster::start(options, &error);
    // Not an ASSERT, which cannot be used in a function that returns a value. The callers assert
    // on the returned pointer.
    EXPECT_TRUE(cluster) << error;
    return cluster;
  }

  // Ends with a space, as sasl() does, so that the settings can be joined by plain concatenation.
  std::string tls() const { return "-X ssl.ca.location=" + certs_->file("ca.pem") + " "; }
  static std::string sasl(const std::string& mechanism, const std::string& user = "alice",
                          const std::string& password = "alice-secret") {
    // The user name is quoted for the shell, the password is not, so a password must hold no
    // characters special to the shell.
    return "-X sasl.mechanisms=" + mechanism + " -X sasl.username='" + user +
           "' -X sasl.password=" + password + " ";
  }

  std::string kcat_;
  std::unique_ptr<TestCertificates> certs_;
};

TEST_F(KcatSecurePeer, DeliversThroughEveryListenerKindAndMechanism) {
  auto mtls = listener("MTLS", SecurityProtocol::Ssl);
  // With a client CA the listener demands a certificate from the client;
  // RefusesEachFaultWithItsReason shows the refusal without one.
  mtls.clientCaFile = certs_->file("ca.pem");
  auto cluster = start({listener("SSL", SecurityProtocol::Ssl), mtls,
                        listener("SASL_SSL", SecurityProtocol::SaslSsl),
                        listener("SASL_PLAINTEXT", SecurityProtocol::SaslPlaintext)});
  ASSERT_TRUE(cluster);
  const std::string client = "-X ssl.certificate.location=" + certs_->file("client.pem") +
                             " -X ssl.key.location=" + certs_->file("client.key") + " ";
  struct Case {
    const char* listener;
    std::string settings;
    const char* mechanism;  // "" without SASL
  };
  const Case cases[] = {
      {"SSL", "-X security.protocol=SSL " + tls(), ""},
      {"MTLS", "-X security.protocol=SSL " + tls() + client, ""},
      {"SASL_SSL", "-X security.protocol=SASL_SSL " + tls() + sasl("PLAIN"), "PLAIN"},
      {"SASL_SSL", "-X security.protocol=SASL_SSL " + tls() + sasl("SCRAM-SHA-256"),
       "SCRAM-SHA-256"},
      {"SASL_SSL", "-X security.protocol=SASL_SSL " + tls() + sasl("SCRAM-SHA-512"),
       "SCRAM-SHA-512"},
      {"SASL_PLAINTEXT", "-X security.protocol=SASL_PLAINTEXT " + sasl("PLAIN"), "PLAIN"},
      {"SASL_PLAINTEXT", "-X security.protocol=SASL_PLAINTEXT " + sasl("SCRAM-SHA-256"),
       "SCRAM-SHA-256"},
      {"SASL_PLAINTEXT",
       "-X security.protocol=SASL_PLAINTEXT " + sasl("SCRAM-SHA-512", "a=b,c", "other-secret"),
       "SCRAM-SHA-512"},
  };
  // Messages pile up in the one cluster over the cases, so the first case waits for 1 message, the
  // second for 2, and so on.
  size_t delivered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.listener) + " " + c.mechanism);
    // Makes the count of exactly one produce request below that of this case alone.
    cluster->clearRequests();
    const auto run = produce(kcat_, cluster->bootstrap(c.listener), c.settings);
    EXPECT_EQ(run.status, 0) << run.output;
    ASSERT_TRUE(cluster->waitForMessages(++delivered, 5s));
    EXPECT_EQ(cluster->messages().back().value, "v");
    // Metadata on a listener names that listener's port, so the produce went there too.
    EXPECT_EQ(cluster->requestCount(kProduceKey), 1u);
    if (*c.mechanism) {
      // A client may open more than one connection, each with its own authentication, so the last
      // record is the one examined.
      const auto auth = cluster->authentications();
      ASSERT_FALSE(auth.empty());
      EXPECT_TRUE(auth.back().succeeded);
      EXPECT_EQ(auth.back().mechanism, c.mechanism);
      EXPECT_EQ(auth.back().listener, c.listener);
      // After a version 1 handshake the SASL tokens travel inside SaslAuthenticate requests, so a
      // version of that request must have been recorded too.
      EXPECT_EQ(auth.back().handshakeVersion, 1);
      EXPECT_GE(auth.back().authenticateVersion, 0) << "the v1 flow";
    }
  }
  bool sawClientCertificate = false;
  for (const auto& t : cluster->tlsHandshakes()) {
    EXPECT_TRUE(t.version == "TLSv1.3" || t.version == "TLSv1.2") << t.version;
    EXPECT_EQ(t.serverName, "") << "no SNI for an IP address";
    // Assigned, not accumulated: the last handshake on MTLS decides.
    if (t.listener == "MTLS") sawClientCertificate = t.clientSubject == "/CN=order-producer";
  }
  EXPECT_TRUE(sawClientCertificate);
}

TEST_F(KcatSecurePeer, RefusesEachFaultWithItsReason) {
  // Builds a listener with the good certificate and the usual users, so that the fault is the only
  // reason for a refusal.
  auto fault = [&](std::string name, SecurityProtocol protocol, ListenerFault f) {
    auto l = listener(std::move(name), protocol);
    l.fault = f;
    return l;
  };
  auto onlyPlain = listener("ONLY_PLAIN", SecurityProtocol::SaslSsl);
  onlyPlain.mechanisms = {"PLAIN"};
  auto mtls = listener("MTLS", SecurityProtocol::Ssl);
  mtls.clientCaFile = certs_->file("ca.pem");
  // Each server fault has a listener of its own, so one cluster serves all the cases and no fault
  // can hide another.
  auto cluster = start({
      listener("SASL_SSL", SecurityProtocol::SaslSsl),
      listener("WRONG_NAME", SecurityProtocol::Ssl, "wrong-name"),
      listener("EXPIRED", SecurityProtocol::Ssl, "expired"),
      listener("UNTRUSTED", SecurityProtocol::Ssl, "untrusted"),
      mtls,
      onlyPlain,
      fault("CLOSE_TLS", SecurityProtocol::Ssl, ListenerFault::CloseInTlsHandshake),
      fault("GARBAGE", SecurityProtocol::Ssl, ListenerFault::GarbageInsteadOfTls),
      fault("CLOSE_AUTH", SecurityProtocol::SaslSsl, ListenerFault::CloseInAuthentication),
      fault("SIGNATURE", SecurityProtocol::SaslSsl, ListenerFault::ScramWrongServerSignature),
      fault("NONCE", SecurityProtocol::SaslSsl, ListenerFault::ScramForeignNonce),
      fault("ITERATIONS", SecurityProtocol::SaslSsl, ListenerFault::ScramHugeIterationCount),
  });
  ASSERT_TRUE(cluster);
  // The client trusts the test CA alone, which makes the "untrusted" server certificate fail while
  // the others get as far as their own fault.
  const std::string ssl = "-X security.protocol=SSL " + tls();
  const std::string saslSsl = "-X security.protocol=SASL_SSL " + tls();
  const std::string untrustedClient =
      "-X ssl.certificate.location=" + certs_->file("untrusted-client.pem") +
      " -X ssl.key.location=" + certs_->file("untrusted-client.key");
  struct Case {
    const char* what;
    const char* listener;
    std::string settings;
    const char* reason;  // in librdkafka's failure line
  };
  const Case cases[] = {
      {"wrong password", "SASL_SSL", saslSsl + sasl("SCRAM-SHA-512", "alice", "wrong"),
       "invalid credentials with SASL mechanism SCRAM-SHA-512"},
      {"unknown user", "SASL_SSL", saslSsl + sasl("PLAIN", "mallory"),
       "Authentication failed: Invalid username or password"},
      {"mechanism not enabled", "ONLY_PLAIN", saslSsl + sasl("SCRAM-SHA-256"),
       "Unsupported SASL mechanism: broker's supported mechanisms: PLAIN"},
      {"certificate for another name", "WRONG_NAME", ssl, "certificate verify failed"},
      {"expired certificate", "EXPIRED", ssl, "certificate verify failed"},
      {"certificate of an unknown CA", "UNTRUSTED", ssl, "certificate verify failed"},
      {"no client certificate", "MTLS", ssl, "certificate required"},
      {"client certificate of an unknown CA", "MTLS", ssl + untrustedClient, "unknown ca"},
      {"close in the TLS handshake", "CLOSE_TLS", ssl, "unexpected eof"},
      {"garbage instead of TLS", "GARBAGE", ssl, "wrong version number"},
      {"close in the authentication", "CLOSE_AUTH", saslSsl + sasl("SCRAM-SHA-256"),
       "Disconnected"},
      {"wrong server signature", "SIGNATURE", saslSsl + sasl("SCRAM-SHA-256"),
       "ServerSignature mismatch"},
      {"nonce that does not extend the client's", "NONCE", saslSsl + sasl("SCRAM-SHA-512"),
       "nonce mismatch"},
      // librdkafka does not bound the count; the broker's refusal of its proof ends it.
      {"iteration count of 2^31", "ITERATIONS", saslSsl + sasl("SCRAM-SHA-256"),
       "invalid credentials"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = produce(kcat_, cluster->bootstrap(c.listener), c.settings);
    // The status shows only that the run failed; the reason below shows that it failed for the
    // fault under test and not for some other cause.
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    // Holds for each case: the password must not turn up in the client's error lines, even where
    // it was the one used.
    EXPECT_EQ(run.output.find("alice-secret"), std::string::npos);
  }
  // Checked once after all cases, since a message from any one of them would remain in the store.
  EXPECT_EQ(cluster->messageCount(), 0u);
  for (const auto& a : cluster->authentications()) {
    // On SIGNATURE the broker accepts the client's proof and records a success; it is the client
    // that then rejects the broker's signature. On the other listeners a recorded authentication
    // must have failed.
    EXPECT_EQ(a.succeeded, a.listener == "SIGNATURE") << a.listener << " " << a.user;
  }
}

TEST_F(KcatSecurePeer, ARequestAfterTheSessionLifetimeClosesTheConnection) {
  // kcat reads its input to the end before it produces: the produce request goes out after
  // the pause, on the connection authenticated at the start. librdkafka 2.0 does not
  // re-authenticate, so after the lifetime the broker closes instead of answering.
  struct Case {
    std::chrono::milliseconds lifetime;
    const char* pause;
    bool served;
  };
  // The pause of 0.3 s lies well within the lifetime of 5 s, and the one of 1.6 s well past the
  // lifetime of 1 s, which leaves room for a slow start of kcat.
  for (const Case c : {Case{5000ms, "0.3", true}, Case{1000ms, "1.6", false}}) {
    SCOPED_TRACE(c.lifetime.count());
    auto l = listener("LIMITED", SecurityProtocol::SaslSsl);
    l.sessionLifetime = c.lifetime;
    // A new cluster for each case, so the counts below start from zero.
    auto cluster = start({l});
    ASSERT_TRUE(cluster);
    const std::string settings = "-X security.protocol=SASL_SSL " + tls() + sasl("SCRAM-SHA-256");
    // The subshell keeps the pipe open while it sleeps, so kcat meets the end of its input only
    // after the pause. produce() cannot do this, as its printf ends at once. Here printf itself
    // turns \n into the line end.
    const std::string command = "(printf 'k:v\\n'; sleep " + std::string(c.pause) + ") | " + kcat_ +
                                " -P -b " + cluster->bootstrap("LIMITED") +
                                " -t orders -K: -X message.timeout.ms=10000 " + settings + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
      output += buffer;
    const int status = ::pclose(pipe);
    // Compares success with expectation in both directions: the served case must exit with 0, the
    // expired one must not.
    EXPECT_EQ(status == 0, c.served) << output;
    EXPECT_EQ(cluster->messageCount(), c.served ? 1u : 0u);
    // Tells a close for the expired session from any other failure that would also leave the store
    // empty.
    EXPECT_EQ(cluster->expiredSessions(), c.served ? 0u : 1u);
    if (!c.served) {
      // librdkafka gives the connection's age in milliseconds; after a pause of 1.6 s that is a
      // number beginning with 1.
      EXPECT_NE(output.find("Disconnected (after 1"), std::string::npos) << output;
    }
  }
}

}  // namespace
}  // namespace op::test
