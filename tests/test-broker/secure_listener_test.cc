// The SASL side of the test broker's secured listeners, byte by byte over SASL_PLAINTEXT: the
// frames of the protocol notes' worked examples (Kafka 3.9.2), the order that a SASL listener
// enforces, failed authentication, session lifetimes and re-authentication.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "kafka/wire/reader.h"
#include "test-broker/raw_client.h"
#include "test-broker/test_broker.h"

namespace op::test {
namespace {

using namespace std::chrono_literals;

// SaslHandshake v0, mechanism PLAIN, correlation id 1, client "order-producer".
const char* const kHandshakeV0Plain =
    "0000001f0011000000000001000e6f726465722d70726f64756365720005504c41494e";
// Its answer: code 0 and the listener's mechanisms, PLAIN, SCRAM-SHA-512, SCRAM-SHA-256.
const char* const kHandshakeAnswer =
    "0000002f000000010000000000030005504c41494e000d534352414d2d5348412d353132000d534352414d2d5348"
    "412d323536";
// PLAIN for alice / alice-secret as a bare frame, and the empty frame that accepts it.
const char* const kBarePlainToken = "0000001300616c69636500616c6963652d736563726574";
// Metadata v1 for all topics, correlation id 2.
const char* const kMetadataV1 = "0000001c0003000100000002000e6f726465722d70726f6475636572ffffffff";
// SaslHandshake v1, mechanism GSSAPI, and the answer: code 33 with the enabled list.
const char* const kHandshakeGssapi =
    "000000200011000100000001000e6f726465722d70726f64756365720006475353415049";
// Differs from kHandshakeAnswer only in the code after the correlation id, 0x0021 = 33. A refused
// mechanism still gets the full list.
const char* const kUnsupportedAnswer =
    "0000002f000000010021000000030005504c41494e000d534352414d2d5348412d353132000d534352414d2d5348"
    "412d323536";
// SaslAuthenticate v0 with the PLAIN token, correlation id 2, and its answer.
const char* const kAuthenticateV0Plain =
    "0000002f0024000000000002000e6f726465722d70726f64756365720000001300616c69636500616c6963652d7365"
    "63726574";
// Size 12 covers correlation id (4), code (2), an empty message (2) and an empty token (4). There
// is no lifetime field in v0; v1 adds 8 bytes for it.
const char* const kAuthenticateV0Answer = "0000000c000000020000000000000000";

std::vector<uint8_t> hex(const char* h) {
  return fromHex(h);
}

// A frame built field by field (big-endian); frame() puts the size in front.
class FrameBuilder {
 public:
  // The casts go through the unsigned type of the same width, so a negative value keeps its two's
  // complement bytes: -1 becomes ffff here and ffffffff in i32.
  FrameBuilder& i16(int16_t v) { return be(static_cast<uint16_t>(v), 2); }
  FrameBuilder& i32(int32_t v) { return be(static_cast<uint32_t>(v), 4); }
  FrameBuilder& i64(int64_t v) { return be(static_cast<uint64_t>(v), 8); }
  // The length is an INT16, so the text may have at most 32767 bytes. An empty string is written
  // as length 0, not as null (-1).
  FrameBuilder& string(std::string_view s) {
    i16(static_cast<int16_t>(s.size()));
    body_.insert(body_.end(), s.begin(), s.end());
    return *this;
  }
  // Unlike string(), this puts an INT32 length in front, as the SASL token field needs. An empty
  // value gives 00000000.
  FrameBuilder& bytes(std::string_view s) {
    i32(static_cast<int32_t>(s.size()));
    body_.insert(body_.end(), s.begin(), s.end());
    return *this;
  }
  // The size does not count its own four bytes. A handshake for PLAIN has a 24-byte header and 2 +
  // 5 bytes of mechanism, 31 in all, hence the 0000001f that opens kHandshakeV0Plain. The body is
  // copied, so the builder can still be extended afterwards.
  std::vector<uint8_t> frame() const {
    std::vector<uint8_t> out = FrameBuilder().i32(static_cast<int32_t>(body_.size())).body_;
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
  }

 private:
  // Appends the low n bytes of v, highest first: i16(17) shifts by 8 and then by 0 and appends 00
  // 11.
  FrameBuilder& be(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i)
      body_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  std::vector<uint8_t> body_;
};

// A request header v1 from "order-producer".
FrameBuilder request(int16_t apiKey, int16_t version, int32_t correlationId) {
  FrameBuilder b;
  // The client id takes 2 + 14 bytes, which makes the header 24 bytes long after the size.
  b.i16(apiKey).i16(version).i32(correlationId).string("order-producer");
  return b;
}

// SaslHandshake v1 for `mechanism`.
std::vector<uint8_t> handshakeV1(int32_t correlationId, std::string_view mechanism) {
  return request(kSaslHandshakeKey, 1, correlationId).string(mechanism).frame();
}

// SaslAuthenticate v1 with a PLAIN token for user / password.
std::vector<uint8_t> authenticateV1(int32_t correlationId, std::string_view user,
                                    std::string_view password) {
  std::string token;
  // PLAIN is authorization id, NUL, user, NUL, password, with the first left empty. The NULs are
  // appended by count because a "\0" literal would be taken as an empty C string and add nothing.
  token.append(1, '\0').append(user).append(1, '\0').append(password);
  return request(kSaslAuthenticateKey, 1, correlationId).bytes(token).frame();
}

// The SaslAuthenticate v1 answer: correlation id, code, message, empty token, lifetime.
std::string authenticateV1Answer(int32_t correlationId, int16_t code, std::string_view message,
                                 int64_t lifetimeMs) {
  // Built as hex so that it compares directly with answerOf() and a mismatch can be read. A
  // success carries an empty message, not a null one.
  return toHex(FrameBuilder()
                   .i32(correlationId)
                   .i16(code)
                   .string(message)
                   .bytes("")
                   .i64(lifetimeMs)
                   .frame());
}

// Starts two brokers with one SASL_PLAINTEXT listener named "SASL". Name, protocol, mechanisms and
// users are overwritten here, so a caller's options matter for the other fields, such as
// sessionLifetime and fault. A failed start is reported and returns null, which the tests check
// before they use the cluster.
std::unique_ptr<TestCluster> start(ListenerOptions listener,
                                   std::vector<ApiRange> advertised = {}) {
  ClusterOptions options;
  options.advertisedVersions = std::move(advertised);
  options.brokers = 2;
  options.topics = {{"orders", 2}};
  listener.name = "SASL";
  listener.protocol = SecurityProtocol::SaslPlaintext;
  // kHandshakeAnswer and kUnsupportedAnswer list the mechanisms in this order; changing it breaks
  // the byte comparisons.
  listener.mechanisms = {"PLAIN", "SCRAM-SHA-512", "SCRAM-SHA-256"};
  listener.users = {{"alice", "alice-secret"}, {"bob", "bob-secret"}};
  options.listeners = {listener};
  std::string error;
  auto cluster = TestCluster::start(options, &error);
  EXPECT_TRUE(cluster) << error;
  return cluster;
}

// Sends one frame and waits for one answer. Failures come back as phrases that can equal no hex
// string, so a comparison with an expected frame fails and shows what happened.
std::string answerOf(RawClient& client, const std::vector<uint8_t>& frame) {
  if (!client.send(frame)) return "send failed";
  auto answer = client.receive();
  return answer ? toHex(*answer) : "no answer";
}

TEST(SecureListener, TheV0FlowTakesBareTokensAndMetadataListsTheListenersPorts) {
  auto cluster = start({});
  ASSERT_TRUE(cluster);
  RawClient client(cluster->broker(0).port("SASL"));
  EXPECT_EQ(answerOf(client, hex(kHandshakeV0Plain)), kHandshakeAnswer);
  EXPECT_EQ(answerOf(client, hex(kBarePlainToken)), "00000000");
  const std::string metadata = answerOf(client, hex(kMetadataV1));
  for (size_t b = 0; b < 2; ++b) {
    char port[16];
    std::snprintf(port, sizeof port, "%08x", cluster->broker(b).port("SASL"));
    EXPECT_NE(metadata.find(std::string("00093132372e302e302e31") + port), std::string::npos)
        << "broker " << b + 1 << " at its SASL port: " << metadata;
  }
  const auto auth = cluster->authentications();
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(auth[0].user, "alice");
  EXPECT_EQ(auth[0].mechanism, "PLAIN");
  EXPECT_EQ(auth[0].handshakeVersion, 0);
  // The token came as a bare frame, without a SaslAuthenticate request whose version could be
  // recorded.
  EXPECT_EQ(auth[0].authenticateVersion, -1);
  EXPECT_TRUE(auth[0].succeeded);
}

TEST(SecureListener, TheV1FlowAnswersAsKafkaDoes) {
  ListenerOptions options;
  options.sessionLifetime = 8000ms;
  auto cluster = start(options);
  ASSERT_TRUE(cluster);
  {
    RawClient client(cluster->broker(0).port("SASL"));
    auto handshake = hex(kHandshakeV0Plain);
    // Bytes 0-3 are the size, 4-5 the API key and 6-7 the version, so this is the version's low
    // byte. The body is the same in v0 and v1, so nothing else has to change.
    handshake[7] = 1;  // v1
    EXPECT_EQ(answerOf(client, handshake), kHandshakeAnswer);
    EXPECT_EQ(answerOf(client, hex(kAuthenticateV0Plain)), kAuthenticateV0Answer);
    EXPECT_NE(answerOf(client, hex(kMetadataV1)), "no answer");
  }
  RawClient client(cluster->broker(0).port("SASL"));
  ASSERT_NE(answerOf(client, handshakeV1(1, "PLAIN")), "no answer");
  EXPECT_EQ(answerOf(client, authenticateV1(2, "bob", "bob-secret")),
            authenticateV1Answer(2, 0, "", 8000))
      << "v1 carries the session lifetime";
  EXPECT_NE(answerOf(client, hex(kMetadataV1)), "no answer");
}

// The API ranges of an ApiVersions v0 answer.
std::vector<ApiRange> apiVersions(RawClient& client) {
  std::vector<ApiRange> out;
  if (!client.send(request(kApiVersionsKey, 0, 1).frame())) return out;
  auto answer = client.receive();
  if (!answer) return out;
  kafka::wire::Reader r(*answer);
  r.skip(10);  // size, correlation id, error code
  // An entry is three INT16 values, the 6 bytes passed to arrayCount. The check of ok() ends the
  // loop when the answer is shorter than its count claims.
  for (int32_t n = r.arrayCount(6); n > 0 && r.ok(); --n) {
    ApiRange range;
    range.apiKey = r.int16();
    range.minVersion = r.int16();
    range.maxVersion = r.int16();
    out.push_back(range);
  }
  return out;
}

TEST(SecureListener, ListsTheSaslApisAndImitatesAReleaseWithoutSaslAuthenticate) {
  // Turns the range of one key into text such as "0-1", so that a missing key and a wrong range
  // both show up in a plain string comparison.
  auto listed = [](const std::vector<ApiRange>& ranges, int16_t key) {
    for (const auto& r : ranges) {
      if (r.apiKey == key) return std::to_string(r.minVersion) + "-" + std::to_string(r.maxVersion);
    }
    return std::string("absent");
  };
  {
    auto cluster = start({});
    ASSERT_TRUE(cluster);
    RawClient client(cluster->broker(0).port("SASL"));
    const auto ranges = apiVersions(client);
    EXPECT_EQ(listed(ranges, kSaslHandshakeKey), "0-1");
    EXPECT_EQ(listed(ranges, kSaslAuthenticateKey), "0-1");
    EXPECT_EQ(listed(ranges, kProduceKey), "0-3");
    // The same broker's default port has no SASL, so the list depends on the listener that was
    // asked and not on the broker alone.
    RawClient plaintext(cluster->broker(0).port());
    EXPECT_EQ(listed(apiVersions(plaintext), kSaslHandshakeKey), "absent");
  }
  // A 0.10 broker: SaslHandshake v0 only, no SaslAuthenticate.
  auto cluster = start({}, {{0, 0, 2}, {3, 0, 1}, {17, 0, 0}, {18, 0, 0}});
  ASSERT_TRUE(cluster);
  const uint16_t port = cluster->broker(0).port("SASL");
  {
    RawClient client(port);
    const auto ranges = apiVersions(client);
    EXPECT_EQ(listed(ranges, kSaslHandshakeKey), "0-0");
    EXPECT_EQ(listed(ranges, kSaslAuthenticateKey), "absent");
    EXPECT_EQ(answerOf(client, hex(kHandshakeV0Plain)), kHandshakeAnswer);
    EXPECT_EQ(answerOf(client, hex(kBarePlainToken)), "00000000");
  }
  // A new connection, since the one above has already authenticated.
  RawClient client(port);
  ASSERT_TRUE(client.send(handshakeV1(1, "PLAIN")));
  EXPECT_TRUE(client.closedByPeer()) << "SaslHandshake v1 is not listed";
}

// Every case has its own connection: the frames in `before` must be answered, `last` gets the
// expected answer or none, and the broker must then close.
TEST(SecureListener, RefusesAndClosesLikeKafka) {
  auto cluster = start({});
  ASSERT_TRUE(cluster);
  const uint16_t port = cluster->broker(0).port("SASL");
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> before;  // answered first
    std::vector<uint8_t> last;
    std::string answer;  // "" for a close without an answer
  };
  auto handshakeV1Plain = handshakeV1(1, "PLAIN");
  // The second handshake is answered with code 0x22 = 34 and an empty mechanism list. A wrong
  // password and an unknown user get the same text, so the answer does not tell which of them was
  // wrong. In the v0 flow a refused token brings just the close, as a bare token frame has no
  // place for a code.
  const Case cases[] = {
      {"Metadata before authentication", {}, hex(kMetadataV1), ""},
      {"SaslAuthenticate without a handshake", {}, authenticateV1(1, "alice", "alice-secret"), ""},
      {"unknown mechanism", {}, hex(kHandshakeGssapi), kUnsupportedAnswer},
      {"handshake v2",
       {},
       [] {
         auto f = handshakeV1(1, "PLAIN");
         f[7] = 2;
         return f;
       }(),
       ""},
      {"second handshake in the exchange",
       {handshakeV1Plain},
       handshakeV1(2, "PLAIN"),
       "0000000a00000002002200000000"},
      {"a bare token after handshake v1", {handshakeV1Plain}, hex(kBarePlainToken), ""},
      {"wrong password",
       {handshakeV1Plain},
       authenticateV1(2, "alice", "bob-secret"),
       authenticateV1Answer(2, 58, "Authentication failed: Invalid username or password", 0)},
      {"unknown user",
       {handshakeV1Plain},
       authenticateV1(2, "carol", "alice-secret"),
       authenticateV1Answer(2, 58, "Authentication failed: Invalid username or password", 0)},
      {"wrong password in the v0 flow",
       {hex(kHandshakeV0Plain)},
       hex("0000000a00616c69636500626f62"),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(port);
    for (const auto& frame : c.before)
      ASSERT_NE(answerOf(client, frame), "no answer");
    ASSERT_TRUE(client.send(c.last));
    // Where an answer is expected it has to arrive before the close; the other cases go straight
    // to the check of the close.
    if (!c.answer.empty()) {
      auto answer = client.receive();
      ASSERT_TRUE(answer);
      EXPECT_EQ(toHex(*answer), c.answer);
    }
    EXPECT_TRUE(client.closedByPeer());
  }
  EXPECT_EQ(cluster->messageCount(), 0u);
}

TEST(SecureListener, AnEndedSessionClosesOnTheNextRequestAndReauthenticationRenewsIt) {
  ListenerOptions options;
  options.sessionLifetime = 300ms;
  auto cluster = start(options);
  ASSERT_TRUE(cluster);
  const uint16_t port = cluster->broker(0).port("SASL");
  // Runs handshake and token on an open connection and returns the second answer. On a connection
  // that is already authenticated the same two requests are a re-authentication.
  auto authenticate = [](RawClient& client, const char* user, const char* password) {
    answerOf(client, handshakeV1(10, "PLAIN"));
    return answerOf(client, authenticateV1(11, user, password));
  };
  {
    RawClient client(port);
    authenticate(client, "alice", "alice-secret");
    EXPECT_NE(answerOf(client, hex(kMetadataV1)), "no answer") << "inside the lifetime";
    // 400 ms is past the 300 ms lifetime. The session is found to have ended when the next request
    // arrives, so the send itself must still succeed.
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(client.send(hex(kMetadataV1)));
    EXPECT_TRUE(client.closedByPeer()) << "after the lifetime";
    EXPECT_EQ(cluster->expiredSessions(), 1u);
  }
  {
    RawClient client(port);
    authenticate(client, "alice", "alice-secret");
    std::this_thread::sleep_for(400ms);
    // The lifetime has run out here too, yet the handshake and the token are still taken and start
    // a new 300 ms session. The count of expired sessions therefore stays at the 1 from the first
    // connection.
    EXPECT_EQ(authenticate(client, "alice", "alice-secret"), authenticateV1Answer(11, 0, "", 300));
    EXPECT_NE(answerOf(client, hex(kMetadataV1)), "no answer") << "the renewed session";
    EXPECT_EQ(cluster->expiredSessions(), 1u);
    // Re-authenticating as someone else fails and closes.
    EXPECT_EQ(authenticate(client, "bob", "bob-secret"),
              authenticateV1Answer(11, 58,
                                   "Authentication failed: re-authentication as another user", 0));
    EXPECT_TRUE(client.closedByPeer());
  }
  const auto auth = cluster->authentications();
  // Entry 0 is the first connection's login. Entries 1 to 3 are the second connection's login, its
  // renewal and the refused attempt as bob.
  ASSERT_EQ(auth.size(), 4u);
  EXPECT_FALSE(auth[1].reauthentication);
  EXPECT_TRUE(auth[2].reauthentication && auth[2].succeeded);
  EXPECT_TRUE(auth[3].reauthentication && !auth[3].succeeded);
}

TEST(SecureListener, CloseInAuthenticationClosesOnTheFirstToken) {
  ListenerOptions options;
  options.fault = ListenerFault::CloseInAuthentication;
  auto cluster = start(options);
  ASSERT_TRUE(cluster);
  for (const char* handshake : {kHandshakeV0Plain, kHandshakeGssapi}) {
    RawClient client(cluster->broker(0).port("SASL"));
    auto frame = hex(handshake);
    // kHandshakeGssapi serves here only as a marker for the v1 flow. Its bytes are replaced by a
    // PLAIN handshake, because an unsupported mechanism would end the connection before any token.
    // The comparisons are of pointers, not of text.
    if (handshake == kHandshakeGssapi) frame = handshakeV1(1, "PLAIN");
    EXPECT_NE(answerOf(client, frame), "no answer") << "the handshake is answered";
    ASSERT_TRUE(client.send(handshake == kHandshakeV0Plain
                                ? hex(kBarePlainToken)
                                : authenticateV1(2, "alice", "alice-secret")));
    EXPECT_TRUE(client.closedByPeer());
  }
  // The attempts are recorded although neither client got an answer to its token.
  EXPECT_EQ(cluster->authentications().size(), 2u);
}

// A refused start returns null and puts the reason into the error text. The reasons are looked up
// as parts of that text, so the words around them may change.
TEST(SecureListener, BadListenerOptionsFailTheStartWithAReason) {
  struct Case {
    const char* what;
    ListenerOptions options;
    const char* reason;
  };
  const Case cases[] = {
      {"no name", ListenerOptions{.protocol = SecurityProtocol::SaslPlaintext}, "needs a name"},
      {"TLS without files", ListenerOptions{.name = "T", .protocol = SecurityProtocol::Ssl},
       "certificate and a key"},
      {"missing certificate file",
       ListenerOptions{.name = "T",
                       .protocol = SecurityProtocol::Ssl,
                       .certFile = "/nonexistent.pem",
                       .keyFile = "/nonexistent.key"},
       "/nonexistent.pem"},
      {"unknown mechanism",
       ListenerOptions{
           .name = "S", .protocol = SecurityProtocol::SaslPlaintext, .mechanisms = {"GSSAPI"}},
       "unknown mechanism GSSAPI"},
      {"two of one name", ListenerOptions{.name = "S", .protocol = SecurityProtocol::SaslPlaintext},
       "two listeners named S"},
  };
  for (const auto& c : cases) {
    ClusterOptions options;
    options.listeners = {c.options};
    // This case is listed with one listener and is only wrong once the same listener is added
    // again. The string_view makes this a comparison of text and not of pointers.
    if (std::string_view(c.what) == "two of one name") options.listeners.push_back(c.options);
    std::string error;
    EXPECT_FALSE(TestCluster::start(options, &error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
}

// ---- the standalone program's flags ----

// Runs the program with `args`; returns its exit status and stdout once it ends (a bad flag)
// or, when `ready` is given, hands the running program's stdout to it and then stops it.
int runTool(std::vector<std::string> args, std::string* output,
            const std::function<void(FILE* lines)>& ready = {}) {
  // -1 stands for a program that is not named, could not be started or was ended by a signal. The
  // tests expect 0, 1 or 2, so it cannot pass for a result.
  const char* tool = std::getenv("OP_TEST_BROKER_TOOL");
  if (!tool) return -1;
  int out[2];
  if (::pipe(out) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    // execv takes pointers to non-const char and needs a null pointer at the end of the list.
    std::vector<char*> argv{const_cast<char*>(tool)};
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(tool, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent has closed its write end by now; while it stayed open, the reading below would
  // never reach the end of the output. Standard error goes into the same pipe, so error texts are
  // captured too.
  FILE* lines = ::fdopen(out[0], "r");
  if (ready) {
    // The signal is sent once the callback has returned. Without a callback the program has to end
    // by itself, since the loop below reads until the pipe closes.
    ready(lines);
    ::kill(pid, SIGTERM);
  }
  char buffer[512];
  // The output is drained before waitpid, because a program blocked on a full pipe would never
  // exit. Lines that the callback has read are not in `output`.
  while (std::fgets(buffer, sizeof buffer, lines))
    *output += buffer;
  std::fclose(lines);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 127 means that execv failed in the child.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SecureListenerTool, ListenerFlagsOpenAListenerThatAuthenticatesAndPrintsNoPassword) {
  ASSERT_TRUE(std::getenv("OP_TEST_BROKER_TOOL"));
  std::string output;
  std::vector<std::string> seen;
  const int status = runTool(
      {"--brokers", "2", "--listener", "S:SASL_PLAINTEXT", "--sasl-mechanisms",
       "PLAIN,SCRAM-SHA-512,SCRAM-SHA-256", "--session-lifetime-ms", "8000", "--sasl-user",
       "alice:alice-secret"},
      &output, [&](FILE* lines) {
        char line[512];
        // With two brokers, entries 2 and 3 are the addresses of listener S, one for each broker.
        // The first of them is used below.
        while (seen.size() < 4 && std::fgets(line, sizeof line, lines))
          seen.push_back(line);
        // A failed ASSERT leaves just this callback, so runTool still stops the program and
        // collects it.
        ASSERT_EQ(seen.size(), 4u);
        unsigned port = 0;
        ASSERT_EQ(std::sscanf(seen[2].c_str(), "listener S 127.0.0.1:%u", &port), 1) << seen[2];
        EXPECT_TRUE(seen[3].starts_with("listener S 127.0.0.1:")) << seen[3];
        RawClient client(static_cast<uint16_t>(port));
        auto handshake = hex(kHandshakeV0Plain);
        handshake[7] = 1;
        EXPECT_EQ(answerOf(client, handshake), kHandshakeAnswer);
        EXPECT_EQ(answerOf(client, authenticateV1(2, "alice", "alice-secret")),
                  authenticateV1Answer(2, 0, "", 8000));
        // The program reports the login with listener, mechanism, user, outcome and whether it was
        // the first on the connection, but without the password.
        ASSERT_TRUE(std::fgets(line, sizeof line, lines));
        EXPECT_STREQ(line, "sasl\tS\tPLAIN\talice\tsucceeded\tfirst\n");
      });
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.find("alice-secret"), std::string::npos) << output;
}

TEST(SecureListenerTool, BadListenerFlagsAreRefusedWithStatus2) {
  ASSERT_TRUE(std::getenv("OP_TEST_BROKER_TOOL"));
  // These are mistakes in the flags themselves, which end the program with status 2 before it
  // serves anything. Each run must end on its own, as no callback is given.
  const std::vector<std::vector<std::string>> cases = {
      {"--listener", "S"},
      {"--listener", "S:PLAINTEXT"},
      {"--listener", "S:TLS"},
      {"--listener", ":SSL"},
      {"--tls-cert", "x.pem"},  // before any --listener
      {"--listener", "S:SASL_SSL", "--fault", "none-such"},
      {"--listener", "S:SASL_SSL", "--session-lifetime-ms", "-1"},
      {"--listener", "S:SASL_SSL", "--scram-iterations", "0"},
      {"--sasl-user", "alice"},
  };
  for (const auto& args : cases) {
    std::string output;
    EXPECT_EQ(runTool(args, &output), 2) << args.back() << ": " << output;
  }
  std::string output;
  // The flags are well formed here, but the listener cannot start, which is status 1 and not 2.
  EXPECT_EQ(runTool({"--listener", "S:SSL"}, &output), 1) << "no certificate: " << output;
  EXPECT_NE(output.find("listener S: TLS needs a certificate and a key file"), std::string::npos)
      << output;
}

}  // namespace
}  // namespace op::test
