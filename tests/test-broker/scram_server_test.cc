// The test broker's SCRAM server against RFC 7677's SCRAM-SHA-256 exchange and the SHA-512
// exchange that a Kafka broker accepted, the client messages it must refuse, and its faults.

#include "test-broker/scram_server.h"

#include <gtest/gtest.h>

namespace op::test {
namespace {

// One recorded exchange. The two client messages are fed to the server and its answers are
// compared with the other two. The server is handed serverNonce instead of drawing one, so
// serverNonce has to be the tail of the r= value in serverFirst.
struct Exchange {
  ScramHash hash;
  std::string serverNonce;  // the part after the client's nonce
  std::string clientFirst, serverFirst, clientFinal, serverFinal;
};

const Exchange kSha256{
    ScramHash::Sha256,
    "%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0",
    "n,,n=user,r=rOprNGfwEbeRWgbNEkqO",
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W20BgU6FTQ8zgMtIAtm6mU==,i=4096",
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgs"
    "qmmiz7AndVQ=",
    "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="};
const Exchange kSha512{
    ScramHash::Sha512,
    "3rbj26ptqx1p9nlb4cb7a2xwl",
    "n,,n=user,r=rOprNGfwEbeRWgbNEkqO",
    "r=rOprNGfwEbeRWgbNEkqO3rbj26ptqx1p9nlb4cb7a2xwl,s=W20BgU6FTQ8zgMtIAtm6mU==,i=4096",
    "c=biws,r=rOprNGfwEbeRWgbNEkqO3rbj26ptqx1p9nlb4cb7a2xwl,p=xgSK9MxbEDFa6d5QUPji9QbXSv5wyA0m1Beg"
    "0L9k5gX22w2UhUIW8HriGB3YlYlWBj6mTllkqD4vczYHIqSCPA==",
    "v=cJYyZpAxxWeSGoeda5G+O8Riti+LCONNVOSeB/gMqsUIdAM0vFL97ksEcupv7+JTzAAsA4Zqtxft3ASYVOvoXQ=="};

using Kind = ScramServer::Step::Kind;

// A server that knows `user` (and `a=b,c`) with password "pencil" and the vectors' salt.
class ScramServerTest : public ::testing::Test {
 protected:
  // The returned server looks users up through a pointer to credential_, so it must not outlive
  // the fixture. Every call rewrites credential_, so servers alive at the same time have to use
  // the same hash.
  ScramServer server(const Exchange& e, ScramServerFault fault = ScramServerFault::None) {
    // The salt and the 4096 iterations repeat the s= and i= of both serverFirst strings. Other
    // values would change the first answer and make the recorded proofs fail.
    credential_ =
        makeScramCredential(e.hash, "pencil", *base64Decode("W20BgU6FTQ8zgMtIAtm6mU=="), 4096);
    return ScramServer(
        e.hash,
        [this](std::string_view user) {
          return user == "user" || user == "a=b,c" ? &credential_ : nullptr;
        },
        e.serverNonce, fault);
  }
  ScramCredential credential_;
};

TEST_F(ScramServerTest, AnswersTheReferenceExchangesByteForByte) {
  for (const Exchange* e : {&kSha256, &kSha512}) {
    auto s = server(*e);
    auto first = s.step(e->clientFirst);
    ASSERT_EQ(first.kind, Kind::Continue) << first.error;
    EXPECT_EQ(first.message, e->serverFirst);
    EXPECT_EQ(s.user(), "user");
    auto final = s.step(e->clientFinal);
    ASSERT_EQ(final.kind, Kind::Success) << final.error;
    EXPECT_EQ(final.message, e->serverFinal);
    // Even a message that was just accepted is refused now: a server object serves one exchange.
    EXPECT_EQ(s.step(e->clientFinal).kind, Kind::Failure) << "nothing after the end";
  }
}

TEST_F(ScramServerTest, RefusesWhatKafkaRefuses) {
  // Starts at the comma, so a case can append it directly to an altered nonce.
  const std::string proof = kSha256.clientFinal.substr(kSha256.clientFinal.find(",p="));
  const std::string fullNonce = "rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
  struct Case {
    const char* what;
    std::string clientFirst, clientFinal;  // an empty final: refused at the first message
  };
  // The all-A proof is 44 base64 characters, which decode to 32 bytes, the length of a SHA-256
  // proof, so its content has to be what fails. "AAAA" decodes to 3 bytes and covers the length.
  const Case cases[] = {
      {"unknown user", "n,,n=nobody,r=rOprNGfwEbeRWgbNEkqO", ""},
      {"channel binding wanted", "y,,n=user,r=rOprNGfwEbeRWgbNEkqO", ""},
      {"channel binding used", "p=tls-unique,,n=user,r=rOprNGfwEbeRWgbNEkqO", ""},
      {"other authorization id", "n,a=bob,n=user,r=rOprNGfwEbeRWgbNEkqO", ""},
      {"unescaped = in the name", "n,,n=a=b,c,r=rOprNGfwEbeRWgbNEkqO", ""},
      {"mandatory extension", "n,,n=user,r=rOprNGfwEbeRWgbNEkqO,m=x", ""},
      {"no nonce", "n,,n=user", ""},
      {"nonce with a control byte", "n,,n=user,r=ab\x01", ""},
      {"wrong proof", kSha256.clientFirst,
       "c=biws,r=" + fullNonce + ",p=" + std::string(43, 'A') + "="},
      {"proof of the wrong size", kSha256.clientFirst, "c=biws,r=" + fullNonce + ",p=AAAA"},
      {"nonce cut short", kSha256.clientFirst,
       "c=biws,r=" + fullNonce.substr(0, fullNonce.size() - 1) + proof},
      {"other channel binding", kSha256.clientFirst, "c=eSws,r=" + fullNonce + proof},
      {"no proof", kSha256.clientFirst, "c=biws,r=" + fullNonce},
  };
  for (const auto& c : cases) {
    auto s = server(kSha256);
    auto first = s.step(c.clientFirst);
    if (c.clientFinal.empty()) {
      EXPECT_EQ(first.kind, Kind::Failure) << c.what;
      continue;
    }
    // The final message tests something only if the first one was accepted.
    ASSERT_EQ(first.kind, Kind::Continue) << c.what;
    EXPECT_EQ(s.step(c.clientFinal).kind, Kind::Failure) << c.what;
  }
}

TEST_F(ScramServerTest, TakesEscapedNamesTheSameAuthorizationIdAndAPrefixedNonce) {
  auto escaped = server(kSha256);
  // =3D stands for "=" and =2C for a comma, so the name becomes "a=b,c", the second user that the
  // lookup knows.
  EXPECT_EQ(escaped.step("n,,n=a=3Db=2Cc,r=abc").kind, Kind::Continue);
  EXPECT_EQ(escaped.user(), "a=b,c");

  // Proof and channel binding computed for this gs2 header (authzid equal to the user).
  auto same = server(kSha256);
  EXPECT_EQ(same.step("n,a=user,n=user,r=rOprNGfwEbeRWgbNEkqO").kind, Kind::Continue);

  // librdkafka 2.0 sends its nonce before the server's whole nonce; the proof is then over
  // its own message, so only the nonce check is at stake here.
  auto prefixed = server(kSha256);
  ASSERT_EQ(prefixed.step(kSha256.clientFirst).kind, Kind::Continue);
  // The first 9 characters, "c=biws,r=", are cut off and replaced by the same text plus the
  // client's nonce, so r= holds the client's nonce twice and then the server's part.
  auto final = prefixed.step("c=biws,r=rOprNGfwEbeRWgbNEkqO" + kSha256.clientFinal.substr(9));
  EXPECT_EQ(final.kind, Kind::Failure) << "the proof no longer matches the message";
  EXPECT_EQ(final.error, "invalid credentials") << "but the nonce passed";
}

TEST_F(ScramServerTest, FaultsBreakExactlyWhatTheyName) {
  auto huge = server(kSha256, ScramServerFault::HugeIterationCount);
  auto first = huge.step(kSha256.clientFirst);
  // 2147483648 is 2^31, one more than a signed 32-bit integer holds.
  EXPECT_TRUE(first.message.ends_with(",i=2147483648")) << first.message;
  // The recorded proof covers a first answer with i=4096, so it cannot fit this one.
  EXPECT_EQ(huge.step(kSha256.clientFinal).kind, Kind::Failure);

  auto foreign = server(kSha256, ScramServerFault::ForeignNonce);
  first = foreign.step(kSha256.clientFirst);
  ASSERT_EQ(first.kind, Kind::Continue);
  EXPECT_FALSE(first.message.starts_with("r=rOprNGfwEbeRWgbNEkqO")) << first.message;

  auto wrong = server(kSha256, ScramServerFault::WrongServerSignature);
  ASSERT_EQ(wrong.step(kSha256.clientFirst).message, kSha256.serverFirst);
  auto final = wrong.step(kSha256.clientFinal);
  // The server still reports success, so only a client that checks the signature can notice this
  // fault.
  ASSERT_EQ(final.kind, Kind::Success);
  EXPECT_TRUE(final.message.starts_with("v="));
  EXPECT_NE(final.message, kSha256.serverFinal);
  EXPECT_EQ(final.message.size(), kSha256.serverFinal.size());
}

TEST(Base64, RoundTripsAndRefusesWhatIsNotBase64) {
  // Lengths 0 to 3 cover no output, two padding characters, one and none. The last string needs
  // its explicit length 4, or it would end at its leading NUL and be empty.
  for (std::string bytes : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                            std::string("\0\xff\x10\x80", 4)}) {
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
  }
  // In order: a length that is no multiple of 4, data after padding, three padding characters, a
  // space, a line break and padding in front.
  for (const char* bad : {"abc", "ab=c", "a===", "ab c", "ab\n=", "=abc"})
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace op::test
