// The SCRAM client against the exchanges of RFC 7677 (SHA-256) and one of a real broker
// (SHA-512), with the server's misbehaviours that it must refuse.

#include <gtest/gtest.h>

#include <string>

#include "kafka/base64.h"
#include "kafka/scram_client.h"

namespace op::kafka {
namespace {

std::string text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
std::vector<uint8_t> bytes(std::string_view s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

const OpenSsl& ssl() {
  auto loaded = openSsl();
  EXPECT_TRUE(loaded.has_value()) << loaded.error().text;
  return **loaded;
}

// This fixed nonce stands in for the random one of randomScramNonce(), so the client's messages
// and its proof can be compared byte for byte. The server's nonce must begin with these 20
// characters and go on after them.
constexpr std::string_view kNonce = "rOprNGfwEbeRWgbNEkqO";
constexpr std::string_view kServerFirst256 =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";

// One good exchange, without the client's first message, which is the same for both hashes. The
// views point at string literals, so they stay valid for the whole run.
struct Exchange {
  ScramHash hash;
  std::string_view serverFirst, clientFinal, serverFinal;
};
const Exchange kExchanges[] = {
    {ScramHash::Sha256, kServerFirst256,
     "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+"
     "Ute9ytag9zjfMHgsqmmiz7AndVQ=",
     "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="},
    {ScramHash::Sha512,
     "r=rOprNGfwEbeRWgbNEkqO3rbj26ptqx1p9nlb4cb7a2xwl,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
     "c=biws,r=rOprNGfwEbeRWgbNEkqO3rbj26ptqx1p9nlb4cb7a2xwl,p="
     "xgSK9MxbEDFa6d5QUPji9QbXSv5wyA0m1Beg0L9k5gX22w2UhUIW8HriGB3YlYlWBj6mTllkqD4vczYHIqSCPA==",
     "v=cJYyZpAxxWeSGoeda5G+O8Riti+LCONNVOSeB/gMqsUIdAM0vFL97ksEcupv7+JTzAAsA4Zqtxft3ASYVOvoXQ=="},
};

TEST(Scram, ReferenceExchangesGiveTheProofAndAcceptTheServerSignature) {
  // A client carries the state of one exchange, so each entry gets its own, called in the order
  // start, answer, answer.
  for (const Exchange& e : kExchanges) {
    SCOPED_TRACE(std::string(e.serverFirst));
    auto client = scramClient(ssl(), e.hash, "user", Secret("pencil"), std::string(kNonce));
    EXPECT_EQ(text(client->start()), "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
    // The result has two layers: the outer one tells failure from success, the inner one whether
    // there is a message to send back.
    auto final = client->answer(bytes(e.serverFirst));
    ASSERT_TRUE(final.has_value()) << final.error().text;
    ASSERT_TRUE(final->has_value());
    EXPECT_EQ(text(**final), e.clientFinal);
    auto done = client->answer(bytes(e.serverFinal));
    ASSERT_TRUE(done.has_value()) << done.error().text;
    // Success with an empty inner value ends the exchange: the server's signature was accepted and
    // nothing is left to send.
    EXPECT_FALSE(done->has_value());
  }
}

TEST(Scram, RefusesAServerThatDoesNotFollowTheRules) {
  struct Case {
    std::string serverFirst;
    std::string serverFinal;  // used when the first message passes
    std::string expected;     // part of the failure text
  };
  const std::string ok = std::string(kServerFirst256);
  // The rows sit close to the limits: 4095 and 16385 lie just outside the iteration range, and a
  // nonce equal to the client's own is refused because the server added nothing. In "Oab,cd" the
  // comma ends the nonce, so "cd" stands where the salt should. An empty salt is refused with the
  // same text as one that is not base64.
  const Case cases[] = {
      {"r=someoneElsesNonce,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "", "does not extend the client's"},
      {"r=rOprNGfwEbeRWgbNEkqO,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "", "does not extend"},
      {"r=rOprNGfwEbeRWgbNEkqOab,cd,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "", "malformed"},
      {"r=rOprNGfwEbeRWgbNEkqOxyz,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=2147483648", "",
       "iteration count \"2147483648\" lies outside 4096..16384"},
      {"r=rOprNGfwEbeRWgbNEkqOxyz,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4095", "", "lies outside"},
      {"r=rOprNGfwEbeRWgbNEkqOxyz,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=16385", "", "lies outside"},
      {"r=rOprNGfwEbeRWgbNEkqOxyz,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=-4096", "", "lies outside"},
      {"r=rOprNGfwEbeRWgbNEkqOxyz,s=not*base64,i=4096", "", "salt is not base64"},
      {"r=rOprNGfwEbeRWgbNEkqOxyz,s=,i=4096", "", "salt is not base64"},
      {"m=ext,r=rOprNGfwEbeRWgbNEkqOxyz,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "", "extension"},
      {"r=rOprNGfwEbeRWgbNEkqOxyz,i=4096,s=W22ZaJ0SNY7soEsUEjb6gQ==", "", "malformed"},
      {"", "", "malformed"},
      // The first message is the RFC's; the final one lies or is missing.
      {ok, "v=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "signature is wrong"},
      {ok, "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4", "signature is wrong"},
      {ok, "", "malformed"},
      {ok, "e=invalid-proof", "the server reports \"invalid-proof\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serverFirst + " / " + c.serverFinal);
    auto client =
        scramClient(ssl(), ScramHash::Sha256, "user", Secret("pencil"), std::string(kNonce));
    client->start();
    auto final = client->answer(bytes(c.serverFirst));
    // Only the rows that begin with `ok` should get past the first answer. Storing the second
    // result in the same variable lets the checks below look at whichever step refused.
    if (final) {
      ASSERT_TRUE(final->has_value());
      final = client->answer(bytes(c.serverFinal));
    }
    ASSERT_FALSE(final.has_value());
    EXPECT_NE(final.error().text.find(c.expected), std::string::npos) << final.error().text;
    EXPECT_EQ(final.error().text.find("pencil"), std::string::npos);
  }
}

TEST(Scram, NameEscapingAndNonce) {
  // The '=' that an escape brings in must not be escaped again: replacing ',' first and '='
  // afterwards would turn "a,b" into "a=3D2Cb".
  EXPECT_EQ(escapeScramName("a=b,c"), "a=3Db=2Cc");
  EXPECT_EQ(escapeScramName("=,="), "=3D=2C=3D");
  // The client takes the plain name and escapes it itself; a caller that escaped it first would
  // send it escaped twice.
  auto client = scramClient(ssl(), ScramHash::Sha512, "a=b,c", Secret("x"), "nonce");
  EXPECT_EQ(text(client->start()), "n,,n=a=3Db=2Cc,r=nonce");

  // 24 random bytes: 32 base64 characters, none of them ','; two draws differ.
  auto a = randomScramNonce(), b = randomScramNonce();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find(','), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
  // The lengths 0 to 6 cover each remainder modulo 3, and so no padding, one '=' and two.
  for (std::string_view s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    auto encoded = encodeBase64(bytes(s));
    auto decoded = decodeBase64(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(text(*decoded), s);
  }
  EXPECT_EQ(encodeBase64(bytes("foobar")), "Zm9vYmFy");
  EXPECT_EQ(encodeBase64(bytes("fo")), "Zm8=");
  // The last two have the right length and padding but leave set bits that no byte uses: 'h' is
  // 33, binary 100001, and its low four bits should be zero. Accepting them would give several
  // texts for the same bytes.
  for (std::string_view bad : {"Zm8", "Zm=8", "Zm9=Zm8=", "Zm9v ", "Zm9\n", "Zh==", "Zm9="})
    EXPECT_FALSE(decodeBase64(bad)) << bad;
}

}  // namespace
}  // namespace op::kafka
