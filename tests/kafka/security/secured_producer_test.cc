// The producer over the test broker's secured listeners: delivery over every protocol,
// mechanism and SASL flow, the failures of TLS and SASL with their texts, and re-authentication
// before a session ends. A throw-away CA (test_ca.py) gives the certificates.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "kafka/producer.h"
#include "test-broker/test_broker.h"
#include "test-broker/test_certificates.h"

namespace op::kafka {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// The broker's user table and the producer's settings share this constant, and the failure tests
// search the error texts for it.
constexpr const char* kPassword = "alice-secret";

// One test CA for the whole binary, its folder removed at exit.
const test::TestCertificates& certificates() {
  // The lambda runs once, on the first call, and the static pointer then owns the files until
  // exit. Without certificates there is nothing to return a reference to, so a failure ends the
  // whole binary.
  static const std::unique_ptr<test::TestCertificates> made = [] {
    std::string error;
    auto c = test::TestCertificates::create(&error);
    if (!c) {
      std::fprintf(stderr, "test CA: %s\n", error.c_str());
      std::exit(1);
    }
    return c;
  }();
  return *made;
}

// Describes one broker listener. `cert` is the base name of a file pair, so "expired" gives
// expired.pem and expired.key; it has no effect on a protocol without TLS. The same two users are
// set for each listener, including those that do not use SASL.
test::ListenerOptions listener(std::string name, test::SecurityProtocol protocol,
                               std::string cert = "server") {
  const test::TestCertificates& c = certificates();
  test::ListenerOptions l;
  l.name = std::move(name);
  l.protocol = protocol;
  if (test::usesTls(protocol)) {
    l.certFile = c.file((cert + ".pem").c_str());
    l.keyFile = c.file((cert + ".key").c_str());
  }
  l.users = {{"alice", kPassword}, {"a=b,c", "odd-name-secret"}};
  return l;
}

// The fault's name becomes part of the listener's name, which keeps the listeners built on the
// base "F" apart. The failure test puts the same name together again to find them, so both places
// must change together.
test::ListenerOptions withFault(test::ListenerOptions l, test::ListenerFault fault) {
  l.name += "_" + std::string(test::listenerFaultName(fault));
  l.fault = fault;
  return l;
}

// One cluster serves the whole suite, because each listener only adds a way in to the same broker.
// Its counters and logs therefore grow from test to test: a test must compare with a count taken
// before, or look at the latest records only.
class SecuredProducer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    using P = test::SecurityProtocol;
    using F = test::ListenerFault;
    test::ClusterOptions options;
    options.topics = {{"orders", 1}};
    auto mtls = listener("MTLS", P::Ssl);
    // With a CA for clients set, the broker demands a certificate in the handshake; the other TLS
    // listeners do without one.
    mtls.clientCaFile = certificates().file("ca.pem");
    auto plainOnly = listener("PLAIN_ONLY", P::SaslPlaintext);
    plainOnly.mechanisms = {"PLAIN"};
    auto shortSession = listener("SHORT", P::SaslSsl);
    // The session is short enough for a test to outlive it several times, and still four times the
    // pause of 300 ms between the sends of that test.
    shortSession.sessionLifetime = 1200ms;
    options.listeners = {
        listener("SSL", P::Ssl),
        mtls,
        listener("SASL_PLAINTEXT", P::SaslPlaintext),
        listener("SASL_SSL", P::SaslSsl),
        plainOnly,
        shortSession,
        listener("WRONG_NAME", P::Ssl, "wrong-name"),
        listener("EXPIRED", P::Ssl, "expired"),
        withFault(listener("F", P::Ssl), F::CloseInTlsHandshake),
        withFault(listener("F", P::Ssl), F::GarbageInsteadOfTls),
        withFault(listener("F", P::SaslPlaintext), F::CloseInAuthentication),
        withFault(listener("F", P::SaslPlaintext), F::ScramHugeIterationCount),
        withFault(listener("F", P::SaslPlaintext), F::ScramForeignNonce),
        withFault(listener("F", P::SaslPlaintext), F::ScramWrongServerSignature),
    };
    std::string error;
    // The static member is a raw pointer, so ownership passes from the unique_ptr to
    // TearDownTestSuite. If the start fails, the pointer is null and deleting it there does
    // nothing.
    cluster_ = test::TestCluster::start(std::move(options), &error).release();
    ASSERT_NE(cluster_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }

  // Settings for `protocol` with the test CA, user alice and her password.
  static producerSettings settingsFor(SecurityProtocol protocol,
                                      SaslMechanism mechanism = SaslMechanism::ScramSha512,
                                      protocolVersion version = {2, 8, 0, 0}) {
    producerSettings s;
    s.ReturnSuccesses = true;
    s.Version = version;
    // Without retries the first failure is the one a test sees, and a second attempt cannot hide
    // it.
    s.RetryMax = 0;
    s.MetadataRetryMax = 0;  // one pass: failures come back at once
    s.MetadataRefreshFrequency = 0ns;
    s.Security.protocol = protocol;
    s.Security.tls.caFile = certificates().file("ca.pem");
    // The SASL part is filled in for plain TLS too, where the protocol leaves it unused. Tests of
    // a refusal overwrite the user or the password afterwards.
    s.Security.sasl = {mechanism, "alice", Secret(kPassword)};
    return s;
  }

  // Gives the broker's host:port for a listener. With `byName` the part before the first ':'
  // becomes "localhost" and the port stays, so the same socket is reached under a host name. That
  // matters for the name sent in the TLS handshake and for the check of the certificate's name.
  static std::string address(const std::string& listener, bool byName = false) {
    std::string a = cluster_->broker(0).address(listener);
    if (byName) a.replace(0, a.find(':'), "localhost");
    return a;
  }

  // Opens a producer that knows a single bootstrap address, so an error can only come from the
  // listener under test.
  static Result<std::unique_ptr<kafkaProducer>> open(const std::string& listener,
                                                     const producerSettings& settings,
                                                     bool byName = false) {
    return openProducer({address(listener, byName)}, settings);
  }

  static test::TestCluster* cluster_;
};
test::TestCluster* SecuredProducer::cluster_ = nullptr;

TEST_F(SecuredProducer, DeliversOverEveryProtocolMechanismAndFlow) {
  struct Case {
    const char* listener;
    SecurityProtocol protocol;
    SaslMechanism mechanism;
    protocolVersion version;
    int16_t handshake;     // expected SaslHandshake version (-1: no SASL)
    int16_t authenticate;  // expected SaslAuthenticate version, -1 for bare frames
  };
  using M = SaslMechanism;
  using S = SecurityProtocol;
  // The versions sit on both sides of the changes in the SASL flow: 0.10 and 0.11 use handshake 0
  // and bare token frames, 1.0 moves to handshake 1 with SaslAuthenticate 0, and from 2.2 on
  // SaslAuthenticate 1 is used. In the two SSL rows the mechanism plays no part.
  const Case cases[] = {
      {"SSL", S::Ssl, M::Plain, kV0_10_0_0, -1, -1},
      {"SSL", S::Ssl, M::Plain, {2, 8, 0, 0}, -1, -1},
      {"SASL_PLAINTEXT", S::SaslPlaintext, M::Plain, kV0_10_0_0, 0, -1},
      {"SASL_PLAINTEXT", S::SaslPlaintext, M::ScramSha256, {0, 11, 0, 0}, 0, -1},
      {"SASL_PLAINTEXT", S::SaslPlaintext, M::ScramSha512, kV1_0_0_0, 1, 0},
      {"SASL_SSL", S::SaslSsl, M::Plain, {2, 2, 0, 0}, 1, 1},
      {"SASL_SSL", S::SaslSsl, M::ScramSha256, {2, 8, 0, 0}, 1, 1},
      {"SASL_SSL", S::SaslSsl, M::ScramSha512, {3, 9, 0, 0}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listener) + " " + std::string(mechanismName(c.mechanism)) + " " +
                 c.version.text());
    // The broker keeps the records of earlier cases and tests, so both counts are taken before the
    // producer opens and only the growth is checked.
    const size_t before = cluster_->authentications().size();
    const size_t stored = cluster_->messageCount();
    auto producer = open(c.listener, settingsFor(c.protocol, c.mechanism, c.version), true);
    ASSERT_TRUE(producer.has_value()) << producer.error().text;
    auto sent = (*producer)->send("orders", "order line");
    ASSERT_TRUE(sent.has_value()) << sent.error().text;
    (*producer)->close();
    // Exactly one more message: a lost one and one stored twice would both fail here.
    EXPECT_EQ(cluster_->messageCount(), stored + 1);

    auto records = cluster_->authentications();
    // Without SASL the broker must not have seen a single new authentication, and there are no
    // records to look at.
    if (c.handshake < 0) {
      EXPECT_EQ(records.size(), before);
      continue;
    }
    // The number of connections a producer opens is left free. At least one authentication must be
    // new, and each new one must show the expected flow, since a later connection could take
    // another path.
    ASSERT_GT(records.size(), before);
    for (size_t i = before; i < records.size(); ++i) {
      EXPECT_TRUE(records[i].succeeded);
      EXPECT_EQ(records[i].user, "alice");
      EXPECT_EQ(records[i].mechanism, mechanismName(c.mechanism));
      EXPECT_EQ(records[i].handshakeVersion, c.handshake);
      EXPECT_EQ(records[i].authenticateVersion, c.authenticate);
    }
  }
}

TEST_F(SecuredProducer, SniNamesTheVerifiedHostButNoAddress) {
  auto byName = open("SSL", settingsFor(SecurityProtocol::Ssl), true);
  ASSERT_TRUE(byName.has_value()) << byName.error().text;
  (*byName)->close();
  auto byAddress = open("SSL", settingsFor(SecurityProtocol::Ssl), false);
  ASSERT_TRUE(byAddress.has_value()) << byAddress.error().text;
  (*byAddress)->close();
  auto handshakes = cluster_->tlsHandshakes();
  ASSERT_GE(handshakes.size(), 2u);
  // The producers were opened one after the other and each open adds one handshake, so the last
  // two records are theirs in that order. More connections per open would shift these positions.
  EXPECT_EQ(handshakes[handshakes.size() - 2].serverName, "localhost");
  EXPECT_EQ(handshakes.back().serverName, "");
  // This runs over the handshakes of the whole suite so far, not only the two made here.
  for (const auto& h : handshakes)
    EXPECT_TRUE(h.version == "TLSv1.3" || h.version == "TLSv1.2") << h.version;
}

TEST_F(SecuredProducer, MutualTlsWithTheClientCertificate) {
  auto settings = settingsFor(SecurityProtocol::Ssl);
  auto without = open("MTLS", settings);
  ASSERT_FALSE(without.has_value());
  // TLS 1.3 finishes the client's side of the handshake first: the broker's alert comes with
  // the first answer.
  EXPECT_THAT(without.error().text, HasSubstr("tls read from " + address("MTLS") +
                                              " failed: tlsv13 alert certificate required"));

  // The certificate and its key go together; the rest of the settings stays as in the refused
  // attempt, so the pair alone makes the difference.
  settings.Security.tls.certFile = certificates().file("client.pem");
  settings.Security.tls.keyFile = certificates().file("client.key");
  auto with = open("MTLS", settings);
  ASSERT_TRUE(with.has_value()) << with.error().text;
  EXPECT_TRUE((*with)->send("orders", "mutual").has_value());
  // The subject as the broker read it shows that the certificate really reached it and was not
  // merely loaded by the client.
  EXPECT_THAT(cluster_->tlsHandshakes().back().clientSubject, HasSubstr("order-producer"));
}

TEST_F(SecuredProducer, FailuresNameTheAddressAndTheReasonButNeverThePassword) {
  using S = SecurityProtocol;
  using M = SaslMechanism;
  // One refusal and a part of its text. An empty user or password means that the value from
  // settingsFor stays.
  struct Case {
    std::string listener;
    S protocol;
    M mechanism;
    std::string user, password;
    std::string expected;
  };
  // Builds the listener name just as withFault does: the base, an underscore and the fault's name.
  auto fault = [](const char* base, test::ListenerFault f) {
    return std::string(base) + "_" + test::listenerFaultName(f);
  };
  using F = test::ListenerFault;
  const std::string auth = "sasl authentication to ";
  // The rows go from refused credentials over a missing mechanism and bad certificates to the
  // broker's faults. WRONG_NAME fails because the producer connects as "localhost", a name its
  // certificate does not carry. The iteration count 2147483648 must be refused before any key is
  // derived from it, or the client would be busy for a long time; the time limit below would show
  // that.
  const Case cases[] = {
      {"SASL_SSL", S::SaslSsl, M::ScramSha512, "alice", "wrong-secret",
       "SASL authentication failed"},
      {"SASL_SSL", S::SaslSsl, M::Plain, "alice", "wrong-secret", "SASL authentication failed"},
      {"SASL_SSL", S::SaslSsl, M::ScramSha256, "mallory", "wrong-secret",
       "(user \"mallory\", mechanism SCRAM-SHA-256)"},
      {"PLAIN_ONLY", S::SaslPlaintext, M::ScramSha512, "alice", kPassword,
       "does not enable mechanism SCRAM-SHA-512 (it enables \"PLAIN\")"},
      {"WRONG_NAME", S::Ssl, M::Plain, "", "", "certificate verify failed: hostname mismatch"},
      {"EXPIRED", S::Ssl, M::Plain, "", "", "certificate verify failed: certificate has expired"},
      {fault("F", F::CloseInTlsHandshake), S::Ssl, M::Plain, "", "", "tls handshake with"},
      {fault("F", F::GarbageInsteadOfTls), S::Ssl, M::Plain, "", "", "tls handshake with"},
      {fault("F", F::CloseInAuthentication), S::SaslPlaintext, M::ScramSha256, "alice", kPassword,
       "the connection failed"},
      {fault("F", F::ScramHugeIterationCount), S::SaslPlaintext, M::ScramSha256, "alice", kPassword,
       "iteration count \"2147483648\" lies outside 4096..16384"},
      {fault("F", F::ScramForeignNonce), S::SaslPlaintext, M::ScramSha256, "alice", kPassword,
       "nonce does not extend the client's"},
      {fault("F", F::ScramWrongServerSignature), S::SaslPlaintext, M::ScramSha512, "alice",
       kPassword, "the server did not prove that it knows the password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listener + " " + std::string(mechanismName(c.mechanism)));
    auto settings = settingsFor(c.protocol, c.mechanism);
    if (!c.user.empty()) settings.Security.sasl.user = c.user;
    if (!c.password.empty()) settings.Security.sasl.password = Secret(c.password);
    const auto started = std::chrono::steady_clock::now();
    auto producer = open(c.listener, settings, true);
    ASSERT_FALSE(producer.has_value());
    // The bound is generous for slow machines. It catches a producer that waits out a long timeout
    // where the broker has already refused or closed the connection.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    const std::string& text = producer.error().text;
    // The general sentence, the address and the reason must all stand in the one text, since that
    // is what a user gets to see.
    EXPECT_THAT(text, HasSubstr("kafka: client has run out of available brokers to talk to: "));
    EXPECT_THAT(text, HasSubstr(address(c.listener, true)));
    EXPECT_THAT(text, HasSubstr(c.expected));
    // The TLS rows fail before SASL begins, so only the others can name the authentication step.
    if (usesSasl(c.protocol)) {
      EXPECT_THAT(text, HasSubstr(auth));
    }
    // Both secrets are looked for in each row, whichever of them was in use.
    EXPECT_THAT(text, Not(HasSubstr(kPassword)));
    EXPECT_THAT(text, Not(HasSubstr("wrong-secret")));
  }
}

TEST_F(SecuredProducer, TheBareFlowTellsARefusalByTheClosedConnection) {
  // Version 0.10 selects the bare flow: the token travels without a SaslAuthenticate request, so
  // there is no response with an error code or message. The closed connection is the only sign,
  // and the text has to present the cause as a conclusion.
  auto settings = settingsFor(SecurityProtocol::SaslPlaintext, SaslMechanism::Plain, kV0_10_0_0);
  settings.Security.sasl.password = Secret("wrong-secret");
  auto producer = open("SASL_PLAINTEXT", settings);
  ASSERT_FALSE(producer.has_value());
  EXPECT_THAT(producer.error().text,
              HasSubstr("(user \"alice\", mechanism PLAIN): the broker closed the connection after "
                        "the token (so it refuses a wrong user name or password): "));
  EXPECT_THAT(producer.error().text, Not(HasSubstr("wrong-secret")));
}

TEST_F(SecuredProducer, TlsTrustAndVerificationSettings) {
  auto settings = settingsFor(SecurityProtocol::Ssl);
  // The broker's certificate comes from the other CA of the pair, so the client finds no issuer
  // for it among those it trusts.
  settings.Security.tls.caFile = certificates().file("other-ca.pem");
  auto untrusted = open("SSL", settings);
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_THAT(untrusted.error().text, HasSubstr("unable to get local issuer certificate"));

  // verify = false passes over both the chain and the name.
  settings.Security.tls.verify = false;
  // The settings still hold other-ca.pem and the host is "localhost", so the chain and the name
  // would each be refused by themselves. Success therefore shows that both checks are off.
  auto unverified = open("WRONG_NAME", settings, true);
  EXPECT_TRUE(unverified.has_value()) << unverified.error().text;

  // server_name replaces the address's host in the check.
  settings = settingsFor(SecurityProtocol::Ssl);
  settings.Security.tls.serverName = "wrong-name.invalid";
  // The connection goes to the plain address. Only serverName can satisfy the check of the name,
  // and the next check shows that it is also the name sent in the handshake.
  auto named = open("WRONG_NAME", settings);
  EXPECT_TRUE(named.has_value()) << named.error().text;
  EXPECT_EQ(cluster_->tlsHandshakes().back().serverName, "wrong-name.invalid");
}

TEST_F(SecuredProducer, CertificateAndKeyFaultsEndOpeningBeforeAnyConnection) {
  const test::TestCertificates& c = certificates();
  struct Case {
    std::string ca, cert, key;
    std::string expected;
  };
  // The files are missing, of the wrong kind, encrypted or not a pair. Where a row's text ends in
  // ": ", the reason after it is left open and only the part up to the file's name is fixed.
  const Case cases[] = {
      {c.file("missing.pem"), "", "",
       "tls: CA file " + c.file("missing.pem") + ": no such file or directory"},
      {c.file("ca.key"), "", "", "tls: CA file " + c.file("ca.key") + ": "},
      {c.file("ca.pem"), c.file("client.pem"), c.file("client-encrypted.key"),
       "tls: client key " + c.file("client-encrypted.key") +
           " is encrypted; give a key without a pass phrase"},
      {c.file("ca.pem"), c.file("client.pem"), c.file("server.key"),
       "tls: client key " + c.file("server.key") + " does not match the certificate " +
           c.file("client.pem")},
      {c.file("ca.pem"), c.file("client.key"), c.file("client.key"),
       "tls: client certificate " + c.file("client.key") + ": "},
      {c.file("ca.pem"), c.file("client.pem"), c.file("nothing.key"),
       "tls: client key " + c.file("nothing.key") + ": no such file or directory"},
  };
  // The broker's own count of accepted connections is the evidence that a faulty file stops the
  // opening before the network is used.
  const size_t accepted = cluster_->broker(0).connectionsAccepted();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.expected);
    auto settings = settingsFor(SecurityProtocol::Ssl);
    settings.Security.tls.caFile = k.ca;
    settings.Security.tls.certFile = k.cert;
    settings.Security.tls.keyFile = k.key;
    auto producer = open("SSL", settings);
    ASSERT_FALSE(producer.has_value());
    // The kind sets a faulty setting apart from a broker that cannot be reached, which another
    // attempt might cure.
    EXPECT_EQ(producer.error().kind, ErrorKind::Configuration);
    EXPECT_THAT(producer.error().text, ::testing::StartsWith(k.expected));
  }
  EXPECT_EQ(cluster_->broker(0).connectionsAccepted(), accepted);
}

TEST_F(SecuredProducer, ReauthenticatesBeforeTheSessionEnds) {
  auto producer =
      open("SHORT", settingsFor(SecurityProtocol::SaslSsl, SaslMechanism::ScramSha256), true);
  ASSERT_TRUE(producer.has_value()) << producer.error().text;
  const size_t expiredBefore = cluster_->expiredSessions();
  // Sends over three lifetimes of 1.2 s: each one after 85 % of the session renews it first.
  for (int i = 0; i < 12; ++i) {
    auto sent = (*producer)->send("orders", "again");
    ASSERT_TRUE(sent.has_value()) << i << ": " << sent.error().text;
    std::this_thread::sleep_for(300ms);
  }
  (*producer)->close();
  // The broker counted no session that ran out, so the renewals came in time and were not a repair
  // after a lost connection.
  EXPECT_EQ(cluster_->expiredSessions(), expiredBefore);
  size_t renewed = 0;
  for (const auto& r : cluster_->authentications())
    if (r.listener == "SHORT" && r.reauthentication && r.succeeded) ++renewed;
  // Two renewals are the least that the timing gives; a slower machine may fit in more. The filter
  // on the listener and the flag leaves out first logins and other tests.
  EXPECT_GE(renewed, 2u);
}

}  // namespace
}  // namespace op::kafka
