// decodeConfig for the security keys of [kafka]: security_protocol, [kafka.tls], [kafka.sasl].

#include <gtest/gtest.h>

#include "config/decode_config.h"

namespace op {
namespace {

// Runs decodeConfig on short TOML texts that set the security keys and compares the filled
// KafkaSection with expected values. The first test shows that the way a table is written makes no
// difference to the record, the second fixes the exact error text for values of the wrong type,
// and the third watches the key visitor for a key that has no field. Each test decodes its own
// text, so they share no state.
TEST(DecodeSecurity, FillsTheTlsAndSaslTablesInAnyForm) {
  const std::string headers = R"([kafka]
security_protocol = "sasl_ssl"
[kafka.tls]
ca_file = "ca.pem"
cert_file = "client.pem"
key_file = "client.key"
server_name = "kafka.example"
verify = false
[kafka.sasl]
mechanism = "SCRAM-SHA-512"
username = "alice"
password_file = "secret.txt"
)";
  auto decoded = decodeConfig(headers);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
  const KafkaSection& k = decoded->Kafka;
  EXPECT_EQ(k.SecurityProtocol, "sasl_ssl");
  // The braces fill TlsSection by position, so reordering its fields would break this line. The
  // last value is an optional holding false, which differs from the unset one checked further
  // down.
  EXPECT_EQ(k.Tls, (TlsSection{"ca.pem", "client.pem", "client.key", "kafka.example", false}));
  EXPECT_EQ(k.Sasl, (SaslSection{"SCRAM-SHA-512", "alice", "secret.txt"}));

  // Inline tables and dotted keys give the same; a key spelled in another case matches.
  auto inlined = decodeConfig(R"(kafka.security_protocol = "sasl_ssl"
kafka.TLS = { ca_file = "ca.pem", cert_file = "client.pem", key_file = "client.key", server_name = "kafka.example", Verify = false }
kafka.sasl.mechanism = "SCRAM-SHA-512"
kafka.sasl.username = "alice"
kafka.sasl.password_file = "secret.txt"
)");
  ASSERT_TRUE(inlined.has_value()) << inlined.error().text;
  // Compares the whole records, so a difference outside the security keys would fail here too.
  EXPECT_EQ(*inlined, *decoded);

  // Absent: verify unset (on), every text empty.
  auto none = decodeConfig("[kafka]\ntopic = \"t\"\n");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->Kafka.Tls, TlsSection{});
  EXPECT_FALSE(none->Kafka.Tls.Verify.has_value());
  EXPECT_EQ(none->Kafka.Sasl, SaslSection{});
}

TEST(DecodeSecurity, WrongTypesFailWithTheKeyPath) {
  struct Case {
    std::string document, error;
  };
  const Case cases[] = {
      {"[kafka.tls]\nverify = \"no\"\n",
       "toml: line 2 (last key \"kafka.tls.verify\"): incompatible types: TOML value has type "
       "string; destination has type bool"},
      {"[kafka.tls]\nverify = 0\n",
       "toml: line 2 (last key \"kafka.tls.verify\"): incompatible types: TOML value has type "
       "int64; destination has type bool"},
      {"[kafka]\nsecurity_protocol = 1\n",
       "toml: line 2 (last key \"kafka.security_protocol\"): incompatible types: TOML value has "
       "type int64; destination has type string"},
      {"[kafka.sasl]\nusername = true\n",
       "toml: line 2 (last key \"kafka.sasl.username\"): incompatible types: TOML value has type "
       "bool; destination has type string"},
      {"[kafka]\ntls = \"on\"\n",
       "toml: line 2 (last key \"kafka.tls\"): type mismatch for TlsSection: expected table but "
       "found string"},
      {"[kafka]\nsasl = [1]\n",
       "toml: line 2 (last key \"kafka.sasl\"): type mismatch for SaslSection: expected table but "
       "found array"},
  };
  for (const Case& c : cases) {
    auto decoded = decodeConfig(c.document);
    ASSERT_FALSE(decoded.has_value()) << c.document;
    EXPECT_EQ(decoded.error().text, c.error);
  }
}

TEST(DecodeSecurity, APasswordKeyIsPassedOverAndVisitedAsUnknown) {
  std::vector<std::string> unmatched;
  auto decoded = decodeConfig("[kafka.sasl]\nusername = \"u\"\npassword = \"p\"\n",
                              [&](const KeyVisit& visit) {
                                // An empty destination marks a key that matched no field. Only the
                                // last part of its path is kept, so kafka.sasl.password is
                                // recorded as "password"; the decode itself still succeeds.
                                if (visit.destination.empty())
                                  unmatched.emplace_back(visit.path.back());
                              });
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->Kafka.Sasl.Username, "u");
  EXPECT_EQ(unmatched, std::vector<std::string>{"password"});
}

}  // namespace
}  // namespace op
