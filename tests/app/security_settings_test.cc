// The security step of the run settings: sources and their order, names in any case, the
// password's sources, the fatal texts, the extra start-up line, and the producer's validation.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/password_file.h"
#include "app/run_settings.h"
#include "support/temp_dir.h"

namespace op {
namespace {

using kafka::SaslMechanism;
using kafka::SecurityProtocol;

// Inputs and log of one resolution: `vars` plays the environment, `cfg` the config file's values,
// and `lines` gathers what is logged. Lines pile up over repeated resolve() calls, so they have to
// be cleared before a second call whose lines are to be counted alone.
struct Fixture {
  std::map<std::string, std::string> vars;
  config cfg;
  std::vector<std::string> lines;

  EnvLookup env() {
    return [this](const char* name) -> std::string_view {
      auto it = vars.find(name);
      return it == vars.end() ? std::string_view{} : std::string_view{it->second};
    };
  }
  Result<runSettings> resolve() {
    return resolveRunSettings(cfg, env(), [this](std::string_view m) { lines.emplace_back(m); });
  }
};

TEST(SecuritySettings, NothingGivenChangesNothing) {
  Fixture f;
  auto settings = f.resolve();
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->security, kafka::SecuritySettings{});
  EXPECT_EQ(f.lines.size(), 1u);  // the start-up line alone
  EXPECT_EQ(producerSettingsFor(*settings).Security, kafka::SecuritySettings{});
}

TEST(SecuritySettings, VariablesWinOverTheFileAndNamesTakeAnyCase) {
  Fixture f;
  f.cfg.Kafka.SecurityProtocol = "SSL";
  f.cfg.Kafka.Tls = {"file-ca.pem", "file-cert.pem", "file-key.pem", "file.example", false};
  f.cfg.Kafka.Sasl = {"plain", "file-user", ""};
  // The choice is made field by field, not source by source: the variables name no certificate or
  // key, so file-cert.pem and file-key.pem stay beside env-ca.pem and env.example.
  f.vars = {{"KAFKA_SECURITY_PROTOCOL", "sasl_ssl"},  {"KAFKA_TLS_CA_FILE", "env-ca.pem"},
            {"KAFKA_TLS_SERVER_NAME", "env.example"}, {"KAFKA_SASL_MECHANISM", "Scram-Sha-256"},
            {"KAFKA_SASL_USERNAME", "env-user"},      {"KAFKA_SASL_PASSWORD", "pw"}};
  auto settings = f.resolve();
  ASSERT_TRUE(settings.has_value()) << settings.error().text;
  const kafka::SecuritySettings& s = settings->security;
  EXPECT_EQ(s.protocol, SecurityProtocol::SaslSsl);
  EXPECT_EQ(s.tls, (kafka::TlsSettings{"env-ca.pem", "file-cert.pem", "file-key.pem", "env.example",
                                       false}));
  EXPECT_EQ(s.sasl.mechanism, SaslMechanism::ScramSha256);
  EXPECT_EQ(s.sasl.user, "env-user");
  EXPECT_EQ(s.sasl.password.bytes(), "pw");
  ASSERT_EQ(f.lines.size(), 2u);
  // The second line prints the canonical names whatever case was typed, sasl_ssl as SASL_SSL. Its
  // last part says that certificate verification is off, from the `false` in the file's TLS
  // settings. The password is not in it.
  EXPECT_EQ(f.lines[1],
            "安全连接: protocol=SASL_SSL, mechanism=SCRAM-SHA-256, user=env-user, 证书验证=关闭");
}

TEST(SecuritySettings, SettingsTheProtocolDoesNotUseAreNotRead) {
  Fixture f;
  f.cfg.Kafka.Tls.CaFile = "ca.pem";
  // An unknown mechanism and an unreadable password file are both fatal under a SASL protocol;
  // under plaintext and SSL they must go unnoticed.
  f.cfg.Kafka.Sasl = {"NOT-A-MECHANISM", "alice", "/no/such/password/file"};
  f.vars = {{"KAFKA_SECURITY_PROTOCOL", "plaintext"}};
  auto plain = f.resolve();
  ASSERT_TRUE(plain.has_value()) << plain.error().text;
  EXPECT_EQ(plain->security, kafka::SecuritySettings{});
  EXPECT_EQ(f.lines.size(), 1u);

  // Same inputs, other protocol: the CA file now counts, the SASL values still do not.
  f.vars["KAFKA_SECURITY_PROTOCOL"] = "SSL";
  f.lines.clear();
  auto tls = f.resolve();
  ASSERT_TRUE(tls.has_value()) << tls.error().text;
  EXPECT_EQ(tls->security.tls.caFile, "ca.pem");
  EXPECT_FALSE(tls->security.sasl.mechanism.has_value());
  EXPECT_EQ(f.lines.back(), "安全连接: protocol=SSL");
}

TEST(SecuritySettings, UnusableValuesAreFatal) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string fileProtocol, fileMechanism, filePasswordFile;
    std::string error;
  };
  // The message names the source that supplied the value, variable or file key, so the origin of a
  // wrong text can be told from it. In the fourth case the path from the variable is fatal
  // although the config names another file: a failed read does not fall back to the next source.
  const Case cases[] = {
      {{{"KAFKA_SECURITY_PROTOCOL", "TLS"}},
       "",
       "",
       "",
       "无效的安全设置: KAFKA_SECURITY_PROTOCOL: unknown security protocol \"TLS\"; expected "
       "PLAINTEXT, SSL, SASL_PLAINTEXT or SASL_SSL"},
      {{},
       "SASL-SSL",
       "",
       "",
       "无效的安全设置: kafka.security_protocol: unknown security protocol \"SASL-SSL\"; expected "
       "PLAINTEXT, SSL, SASL_PLAINTEXT or SASL_SSL"},
      {{},
       "SASL_PLAINTEXT",
       "SCRAM-SHA-1",
       "",
       "无效的安全设置: kafka.sasl.mechanism: unknown SASL mechanism \"SCRAM-SHA-1\"; expected "
       "PLAIN, SCRAM-SHA-256 or SCRAM-SHA-512"},
      {{{"KAFKA_SASL_PASSWORD_FILE", "/no/such/file"}},
       "SASL_PLAINTEXT",
       "PLAIN",
       "/other/file",
       "无效的安全设置: the SASL password file (KAFKA_SASL_PASSWORD_FILE) cannot be read: open "
       "/no/such/file: no such file or directory"},
      {{},
       "SASL_PLAINTEXT",
       "PLAIN",
       "/no/such/file",
       "无效的安全设置: the SASL password file (kafka.sasl.password_file) cannot be read: open "
       "/no/such/file: no such file or directory"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.vars = c.vars;
    f.cfg.Kafka.SecurityProtocol = c.fileProtocol;
    f.cfg.Kafka.Sasl = {c.fileMechanism, "alice", c.filePasswordFile};
    auto settings = f.resolve();
    ASSERT_FALSE(settings.has_value()) << c.error;
    EXPECT_EQ(settings.error().text, c.error);
    EXPECT_EQ(f.lines.size(), 1u);  // after the start-up line, before any other
  }
}

TEST(SecuritySettings, PasswordSourcesInTheirOrder) {
  test::TempDir dir;
  // Both files end in a line break, one a bare line feed and the other with a carriage return,
  // which must be gone from the password.
  const std::string envFile = dir.write("env.txt", "from-env-file\n");
  const std::string keyFile = dir.write("key.txt", "from-key-file\r\n");
  struct Case {
    std::map<std::string, std::string> vars;
    const char* expected;
  };
  // Each later case takes away the strongest source of the one before: first the password
  // variable, then the variable naming a file, which leaves the path in the config.
  const Case cases[] = {
      {{{"KAFKA_SASL_PASSWORD", "from-variable"}, {"KAFKA_SASL_PASSWORD_FILE", envFile}},
       "from-variable"},
      {{{"KAFKA_SASL_PASSWORD_FILE", envFile}}, "from-env-file"},
      {{}, "from-key-file"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.vars = c.vars;
    f.vars["KAFKA_SECURITY_PROTOCOL"] = "SASL_PLAINTEXT";
    f.cfg.Kafka.Sasl = {"PLAIN", "alice", keyFile};
    auto settings = f.resolve();
    ASSERT_TRUE(settings.has_value()) << settings.error().text;
    EXPECT_EQ(settings->security.sasl.password.bytes(), c.expected);
    // No logged line may contain the password, whichever source it came from.
    for (const std::string& line : f.lines)
      EXPECT_EQ(line.find(c.expected), std::string::npos) << line;
  }
}

TEST(PasswordFile, OneTrailingLineBreakIsNotPartOfIt) {
  test::TempDir dir;
  struct Case {
    std::string content, password;
  };
  // Just one break is removed and other white space stays, so a secret followed by two line feeds
  // keeps one. The case with a NUL byte gives its length, since a std::string built from the bare
  // literal would stop at the NUL.
  const Case cases[] = {
      {"secret", "secret"},
      {"secret\n", "secret"},
      {"secret\r\n", "secret"},
      {"secret\n\n", "secret\n"},
      {" s e \t\n", " s e \t"},
      {"", ""},
      {std::string("a\0b\n", 4), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    auto read = readPasswordFile(dir.write("p", c.content));
    ASSERT_TRUE(read.has_value()) << read.error().text;
    EXPECT_EQ(read->bytes(), c.password);
  }
  // On Linux a directory can be opened for reading and fails only at the read, hence "read" and
  // not "open" in the message.
  auto directory = readPasswordFile(dir.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().text, "read " + dir.path() + ": is a directory");
  // One byte more than 64 KiB, 65537 in all, is refused, and the error must not quote the content.
  auto big = readPasswordFile(dir.write("big", std::string(64 * 1024 + 1, 'x')));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().text.find("xxx"), std::string::npos);
}

TEST(SecurityValidation, TheProducerRefusesIncompleteSettingsBeforeAnyConnection) {
  using kafka::kV0_10_0_0;
  struct Case {
    SecurityProtocol protocol;
    std::optional<SaslMechanism> mechanism;
    std::string user, password, cert, key;
    kafka::protocolVersion version;
    std::string error;  // empty: valid
  };
  // Opens a bracket that each expected error text closes at its end.
  const std::string base = "kafka: invalid configuration (";
  const Case cases[] = {
      {SecurityProtocol::SaslSsl, std::nullopt, "u", "p", "", "", kV0_10_0_0,
       base + "SASL_SSL needs a SASL mechanism: set kafka.sasl.mechanism or "
              "KAFKA_SASL_MECHANISM)"},
      {SecurityProtocol::SaslPlaintext, SaslMechanism::Plain, "", "p", "", "", kV0_10_0_0,
       base + "SASL_PLAINTEXT needs a user name: set kafka.sasl.username or "
              "KAFKA_SASL_USERNAME)"},
      {SecurityProtocol::SaslPlaintext, SaslMechanism::Plain, "u", "", "", "", kV0_10_0_0,
       base + "SASL_PLAINTEXT needs a password: set KAFKA_SASL_PASSWORD, "
              "KAFKA_SASL_PASSWORD_FILE or kafka.sasl.password_file)"},
      {SecurityProtocol::SaslPlaintext,
       SaslMechanism::Plain,
       "u",
       "p",
       "",
       "",
       {0, 9, 0, 0},
       base + "SASL needs protocol version 0.10.0.0 or later, not 0.9.0.0)"},
      {SecurityProtocol::Ssl, std::nullopt, "", "", "c.pem", "", kV0_10_0_0,
       base + "a client certificate (kafka.tls.cert_file, KAFKA_TLS_CERT_FILE) needs its key "
              "(kafka.tls.key_file, KAFKA_TLS_KEY_FILE))"},
      {SecurityProtocol::SaslSsl, SaslMechanism::Plain, "u", "p", "", "k.pem", kV0_10_0_0,
       base + "a client key (kafka.tls.key_file, KAFKA_TLS_KEY_FILE) needs its certificate "
              "(kafka.tls.cert_file, KAFKA_TLS_CERT_FILE))"},
      // Valid, and what the protocol does not use is not looked at.
      {SecurityProtocol::SaslPlaintext, SaslMechanism::Plain, "u", "p", "c.pem", "", kV0_10_0_0,
       ""},
      {SecurityProtocol::Ssl, std::nullopt, "", "", "", "", {0, 9, 0, 0}, ""},
      {SecurityProtocol::Plaintext, std::nullopt, "", "", "c.pem", "", {0, 8, 2, 0}, ""},
  };
  for (const Case& c : cases) {
    // Adds the expected text to failures in this round, as the assertions do not say which case
    // ran; for a valid case it is empty.
    SCOPED_TRACE(c.error);
    kafka::producerSettings s;
    s.ReturnSuccesses = true;
    s.Version = c.version;
    s.Security.protocol = c.protocol;
    s.Security.sasl = {c.mechanism, c.user, Secret(c.password)};
    s.Security.tls.certFile = c.cert;
    s.Security.tls.keyFile = c.key;
    auto valid = s.validate();
    // An empty expected text marks a valid case. error() in the message below is evaluated only
    // when validation failed, since a success holds no error to read.
    if (c.error.empty()) {
      EXPECT_TRUE(valid.has_value()) << valid.error().text;
    } else {
      ASSERT_FALSE(valid.has_value());
      EXPECT_EQ(valid.error().text, c.error);
    }
  }
}

}  // namespace
}  // namespace op
