// The real programs over the test-broker tool's secured listeners: order-producer delivers over
// every protocol and logs its extra start-up line; its failures are fatal lines with exit
// status 1; order-lines --check --connect reports the session. No output ever holds a password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>

#include "e2e_support.h"
#include "process_runner.h"

namespace op::e2e {
namespace {

// The broker's user is created with this value, and the tests search the captured output for it.
constexpr const char* kPassword = "alice-secret";

// The test broker with an SSL, a SASL_SSL and a SASL_PLAINTEXT listener, and certificates of a
// throw-away CA in `dir`.
class SecuredBroker {
 public:
  // Creates the certificates first, because the broker's arguments name them, then starts the
  // broker and learns its ports from its standard output. If the start fails, the test is marked
  // as failed and `ports_` stays empty, so address() returns empty strings.
  explicit SecuredBroker(const fs::path& dir) {
    const std::string ca = (dir / "ca").string();
    std::string command =
        std::string("/usr/bin/python3 ") + TEST_CA_SCRIPT + " " + ca + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::string cert = ca + "/server.pem", key = ca + "/server.key";
    ProcessOptions options;
    options.path = TEST_BROKER_PATH;
    // Both TLS listeners are followed by the same certificate and key; the SASL_PLAINTEXT one
    // takes none. The ports are not known here and are read back below.
    options.args = {"--port",      "0",
                    "--topic",     "orders:1",
                    "--listener",  "SSL:SSL",
                    "--tls-cert",  cert,
                    "--tls-key",   key,
                    "--listener",  "SASL_SSL:SASL_SSL",
                    "--tls-cert",  cert,
                    "--tls-key",   key,
                    "--listener",  "SASL_PLAINTEXT:SASL_PLAINTEXT",
                    "--sasl-user", std::string("alice:") + kPassword};
    std::string error;
    process_ = RunningProcess::start(options, &error);
    if (!process_) {
      ADD_FAILURE() << error;
      return;
    }
    // The closing line feed matters: the text may be captured in the middle of a line, and without
    // it a port such as 40123 could be taken as 401.
    const std::regex listener(R"(listener (\w+) 127\.0\.0\.1:(\d+)\n)");
    process_->out().waitFor(
        [&](const std::string& text) {
          // The whole text is counted again after each chunk, until all three listeners have been
          // announced.
          return std::distance(std::sregex_iterator(text.begin(), text.end(), listener),
                               std::sregex_iterator()) == 3;
        },
        10s);
    const std::string text = process_->out().text();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), listener);
         it != std::sregex_iterator(); ++it)
      ports_[(*it)[1].str()] = (*it)[2].str();
    // Keyed by listener name, so a name announced twice would leave fewer than three entries and
    // fail here.
    EXPECT_EQ(ports_.size(), 3u) << text;
  }
  ~SecuredBroker() {
    // SIGTERM gives the broker the chance to end by itself; if it has not done so within ten
    // seconds, wait() kills it.
    if (process_) {
      process_->signal(SIGTERM);
      process_->wait(10s);
    }
  }
  // "localhost:PORT" of a listener: the name that the server certificate holds.
  std::string address(const std::string& listener) const {
    auto it = ports_.find(listener);
    return it == ports_.end() ? std::string() : "localhost:" + it->second;
  }
  // A snapshot of what has been captured so far, since the broker is still running when the tests
  // ask for it.
  std::string output() const { return process_ ? process_->out().text() : std::string(); }

 private:
  std::unique_ptr<RunningProcess> process_;
  std::map<std::string, std::string> ports_;
};

// The result of one finished run, with both streams complete.
struct Ran {
  ExitStatus status;
  std::string out, err;
};

class SecuredProgramsTest : public ::testing::Test {
 protected:
  // Runs one program to its end in the test's directory, with `vars` as its environment plus the
  // sanitizer options. With `untilFirstSend` the program is one that keeps running, so it is sent
  // SIGTERM once its log shows a first send. A failed start returns a default Ran, whose code -1
  // matches no status expected by the tests.
  Ran run(const char* path, std::vector<std::string> args,
          const std::map<std::string, std::string>& vars, bool untilFirstSend) {
    ProcessOptions options;
    options.path = path;
    options.args = std::move(args);
    // Relative names such as "password.txt" in the variables or in config.toml resolve against
    // this directory.
    options.workingDirectory = dir_.path().string();
    // The child inherits nothing, so sanitizer settings of the test run have to be handed on
    // explicitly; unset ones are left out.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = std::getenv(name))
        options.environment.push_back(std::string(name) + "=" + value);
    for (const auto& [name, value] : vars)
      options.environment.push_back(name + "=" + value);
    std::string error;
    auto process = RunningProcess::start(options, &error);
    if (!process) {
      ADD_FAILURE() << error;
      return {};
    }
    if (untilFirstSend) {
      // Either outcome of the send, success or failure, ends the wait, and so does the end of the
      // stream. If none comes within the limit, no signal is sent and the wait below reports a
      // program that is still running.
      bool sent = process->err().waitFor(
          [](const std::string& text) {
            return text.find("发送成功") != std::string::npos ||
                   text.find("发送失败") != std::string::npos;
          },
          kLimit);
      if (sent) process->signal(SIGTERM);
    }
    // wait() also joins the reader threads, so both texts are complete when they are copied below.
    auto status = process->wait(kLimit);
    EXPECT_TRUE(status.has_value());
    return {status.value_or(ExitStatus{}), process->out().text(), process->err().text()};
  }

  TempDir dir_;
};

// Runs the producer once per row against one broker and compares the start of its log, its last
// message and its exit status.
TEST_F(SecuredProgramsTest, ProducerDeliversOverEveryProtocolAndFailsFatallyOtherwise) {
  SecuredBroker broker(dir_.path());
  // The short interval brings the first send soon after the start.
  dir_.write("config.toml", "[kafka]\nsend_interval = \"10ms\"\n" + kVocabulary);
  // The file ends in a line feed that is not part of the password; the SASL_SSL row can log in
  // only if the producer drops it.
  dir_.write("password.txt", std::string(kPassword) + "\n");
  const std::string ca = (dir_.path() / "ca/ca.pem").string();
  // `status` also chooses how the row is run: 0 means a producer that delivers until it is
  // stopped, anything else one that must end by itself.
  struct Row {
    std::map<std::string, std::string> vars;
    int status;
    std::string securityLine, last;  // the line after the start-up line; part of the last one
  };
  // The first three rows succeed, one per protocol, and two of them spell a value in lower case
  // ("ssl", "scram-sha-256") that must be logged in capitals. The other four fail at different
  // stages: a refused password, a server certificate that cannot be verified because no CA file is
  // given, a missing user name, and an unknown protocol name. The last is rejected before any
  // security line is logged, so its `securityLine` is empty. The refused password contains the
  // real one, so the search for kPassword would find it too.
  const Row rows[] = {
      {{{"KAFKA_BROKERS", broker.address("SSL")},
        {"KAFKA_SECURITY_PROTOCOL", "ssl"},
        {"KAFKA_TLS_CA_FILE", ca}},
       0,
       "安全连接: protocol=SSL",
       "接收到终止信号"},
      {{{"KAFKA_BROKERS", broker.address("SASL_SSL")},
        {"KAFKA_SECURITY_PROTOCOL", "SASL_SSL"},
        {"KAFKA_TLS_CA_FILE", ca},
        {"KAFKA_SASL_MECHANISM", "SCRAM-SHA-512"},
        {"KAFKA_SASL_USERNAME", "alice"},
        {"KAFKA_SASL_PASSWORD_FILE", "password.txt"},
        {"KAFKA_VERSION", "2.8.0"}},
       0,
       "安全连接: protocol=SASL_SSL, mechanism=SCRAM-SHA-512, user=alice",
       "接收到终止信号"},
      {{{"KAFKA_BROKERS", broker.address("SASL_PLAINTEXT")},
        {"KAFKA_SECURITY_PROTOCOL", "SASL_PLAINTEXT"},
        {"KAFKA_SASL_MECHANISM", "scram-sha-256"},
        {"KAFKA_SASL_USERNAME", "alice"},
        {"KAFKA_SASL_PASSWORD", kPassword}},
       0,
       "安全连接: protocol=SASL_PLAINTEXT, mechanism=SCRAM-SHA-256, user=alice",
       "接收到终止信号"},
      {{{"KAFKA_BROKERS", broker.address("SASL_PLAINTEXT")},
        {"KAFKA_SECURITY_PROTOCOL", "SASL_PLAINTEXT"},
        {"KAFKA_SASL_MECHANISM", "PLAIN"},
        {"KAFKA_SASL_USERNAME", "alice"},
        {"KAFKA_SASL_PASSWORD", "not-" + std::string(kPassword)},
        {"KAFKA_VERSION", "3.0.0"}},
       1,
       "安全连接: protocol=SASL_PLAINTEXT, mechanism=PLAIN, user=alice",
       "创建Kafka生产者失败: kafka: client has run out of available brokers to talk to: sasl "
       "authentication to " +
           broker.address("SASL_PLAINTEXT") +
           " failed (user \"alice\", mechanism PLAIN): kafka server: SASL authentication failed"},
      {{{"KAFKA_BROKERS", broker.address("SSL")}, {"KAFKA_SECURITY_PROTOCOL", "SSL"}},
       1,
       "安全连接: protocol=SSL",
       "创建Kafka生产者失败: kafka: client has run out of available brokers to talk to: tls "
       "handshake with " +
           broker.address("SSL") +
           " failed: certificate verify failed: unable to get local issuer certificate"},
      {{{"KAFKA_SECURITY_PROTOCOL", "SASL_SSL"}, {"KAFKA_SASL_MECHANISM", "PLAIN"}},
       1,
       "安全连接: protocol=SASL_SSL, mechanism=PLAIN, user=",
       "创建Kafka生产者失败: kafka: invalid configuration (SASL_SSL needs a user name: set "
       "kafka.sasl.username or KAFKA_SASL_USERNAME)"},
      {{{"KAFKA_SECURITY_PROTOCOL", "TLS"}},
       1,
       "",
       "无效的安全设置: KAFKA_SECURITY_PROTOCOL: unknown security protocol \"TLS\"; expected "
       "PLAINTEXT, SSL, SASL_PLAINTEXT or SASL_SSL"},
  };
  for (const Row& row : rows) {
    // Names the row in a failure message, as the checks are shared by all rows.
    SCOPED_TRACE(row.securityLine + " / " + row.last);
    Ran ran = run(ORDER_PRODUCER_PATH, {}, row.vars, row.status == 0);
    auto messages = messagesOf(ran.err);
    // A producer ended by a signal has code -1, so success here means that it handled SIGTERM and
    // exited by itself.
    EXPECT_EQ(ran.status.code, row.status) << ran.err;
    // Guards the indexing below; a failure leaves the whole test, and later rows are not run.
    ASSERT_GE(messages.size(), 2u) << ran.err;
    EXPECT_TRUE(messages[0].starts_with("启动订单生产者: brokers=")) << messages[0];
    if (!row.securityLine.empty()) {
      EXPECT_EQ(messages[1], row.securityLine);
    }
    EXPECT_NE(messages.back().find(row.last), std::string::npos) << messages.back();
    // run() also stops after a failed send, so this check is what proves the delivery.
    if (row.status == 0) {
      EXPECT_TRUE(messages[2].starts_with("发送成功: 分区=0, 偏移量=")) << messages[2];
    }
    EXPECT_EQ(ran.err.find(kPassword), std::string::npos);
  }
  // Checked after the loop, so that it covers the broker's output for all the rows.
  EXPECT_EQ(broker.output().find(kPassword), std::string::npos);
}

// Three runs share one config.toml, and the later two change the outcome through environment
// variables and the mode of the password file.
TEST_F(SecuredProgramsTest, CheckAndConnectReportTheSessionOrTheReason) {
  SecuredBroker broker(dir_.path());
  const std::string ca = (dir_.path() / "ca/ca.pem").string();
  // The file holds every security setting and the environment adds just the broker address, so the
  // first run depends on the file being read.
  dir_.write("config.toml", "[kafka]\nsecurity_protocol = \"SASL_SSL\"\n[kafka.tls]\nca_file = \"" +
                                ca +
                                "\"\n[kafka.sasl]\nmechanism = \"SCRAM-SHA-256\"\nusername = "
                                "\"alice\"\npassword_file = \"password.txt\"\n" +
                                kVocabulary);
  // Written without a line feed this time. The mode set next matters to the first run: it expects
  // an empty standard error, and a group-readable file would bring a warning.
  dir_.write("password.txt", kPassword);
  ::chmod((dir_.path() / "password.txt").c_str(), 0600);

  Ran healthy = run(ORDER_LINES_PATH, {"--check", "--connect"},
                    {{"KAFKA_BROKERS", broker.address("SASL_SSL")}}, false);
  EXPECT_EQ(healthy.status.code, 0) << healthy.err;
  EXPECT_EQ(healthy.err, "");
  // The line feeds on both sides make this match a whole line, not part of a longer one.
  EXPECT_NE(
      healthy.out.find("\n安全连接: protocol=SASL_SSL, mechanism=SCRAM-SHA-256, user=alice\n"),
      std::string::npos)
      << healthy.out;
  // The port, the cipher and the choice between TLS 1.2 and 1.3 may vary from run to run, so a
  // pattern is used.
  EXPECT_TRUE(std::regex_search(healthy.out,
                                std::regex("\ntls: localhost:\\d+: TLSv1\\.[23], cipher \\S+\n")))
      << healthy.out;
  EXPECT_TRUE(std::regex_search(
      healthy.out, std::regex("\nbroker certificate: subject /CN=localhost, issuer /CN=op test CA, "
                              "expires in \\d+ day\\(s\\)\n")))
      << healthy.out;
  EXPECT_NE(healthy.out.find("\nsasl: SCRAM-SHA-256 accepted for user \"alice\"\n"),
            std::string::npos);

  // A group-readable password file and PLAIN over plain TCP: warnings; a wrong password: the
  // producer's fatal line, exit status 1.
  ::chmod((dir_.path() / "password.txt").c_str(), 0640);
  // The variables override the protocol and mechanism of the file, while its `ca_file` stays set
  // and is now without use, which causes the first warning. Warnings alone leave the exit status
  // at 0.
  Ran warned = run(ORDER_LINES_PATH, {"--check"},
                   {{"KAFKA_BROKERS", broker.address("SASL_PLAINTEXT")},
                    {"KAFKA_SECURITY_PROTOCOL", "SASL_PLAINTEXT"},
                    {"KAFKA_SASL_MECHANISM", "PLAIN"}},
                   false);
  EXPECT_EQ(warned.status.code, 0);
  EXPECT_NE(warned.err.find("warning: kafka.tls.ca_file is passed over: the security protocol "
                            "SASL_PLAINTEXT does not use TLS\n"),
            std::string::npos)
      << warned.err;
  EXPECT_NE(warned.err.find("warning: SASL_PLAINTEXT with PLAIN: the password crosses the network "
                            "in the clear"),
            std::string::npos);
  EXPECT_NE(warned.err.find("is readable by its group (mode 0640)"), std::string::npos);

  // The file still names the right password, so the refusal also shows that KAFKA_SASL_PASSWORD
  // takes precedence over `password_file`.
  Ran failed = run(ORDER_LINES_PATH, {"--check", "--connect"},
                   {{"KAFKA_BROKERS", broker.address("SASL_SSL")},
                    {"KAFKA_SASL_PASSWORD", "not-the-password"},
                    {"KAFKA_VERSION", "2.8.0"}},
                   false);
  EXPECT_EQ(failed.status.code, 1);
  // The whole stream is compared, so an additional line, such as a warning about the file's mode,
  // would fail the test.
  EXPECT_EQ(failed.err,
            "创建Kafka生产者失败: kafka: client has run out of available brokers to talk to: sasl "
            "authentication to " +
                broker.address("SASL_SSL") +
                " failed (user \"alice\", mechanism SCRAM-SHA-256): kafka server: SASL "
                "authentication failed: \"Authentication failed during authentication due to "
                "invalid credentials with SASL mechanism SCRAM-SHA-256\"\n");
  // The wrong password must stay out of the error output just like the right one.
  for (const Ran* r : {&healthy, &warned, &failed}) {
    EXPECT_EQ(r->out.find(kPassword), std::string::npos);
    EXPECT_EQ(r->err.find(kPassword), std::string::npos);
    EXPECT_EQ(r->err.find("not-the-password"), std::string::npos);
  }
}

// Without --connect no session is asked for, so the findings have to come from the settings and
// the files they name.
TEST_F(SecuredProgramsTest, CheckWarnsOnRiskyFilesAndErrsOnAnExpiredClientCertificate) {
  SecuredBroker broker(dir_.path());
  const std::string ca = (dir_.path() / "ca").string();
  dir_.write("config.toml",
             "[kafka]\nsecurity_protocol = \"SSL\"\n[kafka.tls]\nverify = false\n"
             "cert_file = \"" +
                 ca + "/expired.pem\"\nkey_file = \"" + ca +
                 "/expired.key\"\n[kafka.sasl]\npassword = \"in-the-file\"\n"
                 "pasword_file = \"x\"\n" +
                 kVocabulary);
  Ran checked =
      run(ORDER_LINES_PATH, {"--check"}, {{"KAFKA_BROKERS", broker.address("SSL")}}, false);
  // The expired certificate accounts for the status: the run above with nothing but warnings ended
  // with 0.
  EXPECT_EQ(checked.status.code, 1);
  const std::vector<std::string> expected = {
      "warning: line 8: \"kafka.sasl.password\": the password is never read from the file (a "
      "file is copied, committed and left readable); put it in KAFKA_SASL_PASSWORD, or in a "
      "file of its own named by kafka.sasl.password_file or KAFKA_SASL_PASSWORD_FILE",
      "warning: line 9: \"kafka.sasl.pasword_file\" matches no setting; did you mean "
      "\"kafka.sasl.password_file\"?",
      "warning: kafka.tls.verify = false: the brokers' certificates are not verified, so anyone "
      "on the network path can read and change the traffic",
  };
  std::istringstream lines(checked.err);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);)
    got.push_back(line);
  // Must stop the test on failure, because the checks below index the fourth line.
  ASSERT_EQ(got.size(), 4u) << checked.err;
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3), expected);
  // The number of days grows with time, so the last line is matched by a pattern, and it has to
  // match in full.
  EXPECT_TRUE(std::regex_match(got[3], std::regex("the client certificate " + ca +
                                                  "/expired.pem expired [0-9]+ day\\(s\\) ago: "
                                                  "the brokers refuse it")))
      << got[3];
  EXPECT_EQ(checked.err.find("in-the-file"), std::string::npos);
}

// The load test resolves and opens its producers exactly as the producer does, security
// included: two producers over SASL_SSL with SCRAM deliver every message, each stored once.
TEST_F(SecuredProgramsTest, LoadTestSendsOverSaslSsl) {
  SecuredBroker broker(dir_.path());
  // No security settings here: all of them come from the environment below.
  dir_.write("config.toml", kVocabulary);
  dir_.write("password.txt", std::string(kPassword) + "\n");
  // The 200 messages are the total for both producers, not the number for each.
  Ran sent = run(ORDER_LINES_PATH, {"--send", "-n", "200", "--producers", "2", "--json"},
                 {{"KAFKA_BROKERS", broker.address("SASL_SSL")},
                  {"KAFKA_SECURITY_PROTOCOL", "SASL_SSL"},
                  {"KAFKA_TLS_CA_FILE", (dir_.path() / "ca/ca.pem").string()},
                  {"KAFKA_SASL_MECHANISM", "SCRAM-SHA-256"},
                  {"KAFKA_SASL_USERNAME", "alice"},
                  {"KAFKA_SASL_PASSWORD_FILE", "password.txt"}},
                 false);
  EXPECT_EQ(sent.status.code, 0) << sent.err;
  // The comma is part of the search, so that a count such as 2000 does not match.
  EXPECT_NE(sent.out.find("\"delivered\": 200,"), std::string::npos) << sent.out;
  EXPECT_NE(sent.err.find("安全连接: protocol=SASL_SSL, mechanism=SCRAM-SHA-256, user=alice"),
            std::string::npos)
      << sent.err;
  const std::string stored = broker.output();
  size_t count = 0;
  // Counts the broker's records of stored messages; searching on from `at + 1` keeps the same
  // record from being found twice.
  for (size_t at = stored.find("stored\torders\t"); at != std::string::npos;
       at = stored.find("stored\torders\t", at + 1))
    ++count;
  // An exact count catches both errors: a lost message would give 199, one stored twice 201.
  EXPECT_EQ(count, 200u);
  EXPECT_EQ((sent.out + sent.err).find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace op::e2e
