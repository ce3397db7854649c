// order-lines --send, the real program against the test-broker tool on loopback: the summary's
// counts against the messages the broker stored, the JSON read by Python's own parser, failures
// by text, the summary after SIGINT, and the rate at a low target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "e2e_support.h"
#include "process_runner.h"
#include "support/closed_port.h"

namespace op::e2e {
namespace {

// Runs the built programs as child processes and judges them from outside: by exit status, by the
// two output streams and by what a Broker has stored. Tests that need a broker start their own and
// pass its address through KAFKA_BROKERS; the others point the child at a closed port. start()
// launches, finish() waits and collects, and lines() joins the two for runs that need no action in
// between. The summary is then read with field() in its text form and with python() in its JSON
// form.
const std::string kTooLarge =
    "kafka server: Message was too large, server rejected it to avoid allocation error";

// A default Ran is also what lines() and python() return when the process could not be started;
// start() has recorded that failure by then.
struct Ran {
  ExitStatus status;
  std::string out;
  std::string err;
};

// GoogleTest builds a new fixture object for each test, so a config.toml rewritten in one test is
// not seen by the next.
class SendModeTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.write("config.toml", kVocabulary); }

  // TZ follows the POSIX sign rule, where CST-8 means eight hours ahead of UTC. The broker list
  // travels in the environment and not among the arguments, so a test's argument list holds just
  // the options it is about.
  std::unique_ptr<RunningProcess> start(const char* path, std::vector<std::string> args,
                                        const std::string& brokers) const {
    ProcessOptions options;
    options.path = path;
    options.args = std::move(args);
    options.environment = {"TZ=CST-8", "KAFKA_BROKERS=" + brokers, "PATH=/usr/bin:/bin"};
    // Sanitizer settings are copied from the test's own environment, so an instrumented child runs
    // under the same options. An unset name must be skipped: getenv gives null for it, and a null
    // pointer cannot be appended to a string.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name))
        options.environment.push_back(std::string(name) + "=" + value);
    }
    options.workingDirectory = dir_.path().string();
    std::string error;
    auto process = RunningProcess::start(options, &error);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. The null pointer
    // therefore still reaches the caller, which has to test it before use.
    EXPECT_NE(process, nullptr) << error;
    return process;
  }

  // The output is read after the wait, so that it is complete. If the process has not ended within
  // kLimit, the test fails here and the caller gets a default ExitStatus with the text so far.
  static Ran finish(RunningProcess& process) {
    auto status = process.wait(kLimit);
    EXPECT_TRUE(status.has_value());
    return {status.value_or(ExitStatus{}), process.out().text(), process.err().text()};
  }

  Ran lines(std::vector<std::string> args, const std::string& brokers) const {
    auto process = start(ORDER_LINES_PATH, std::move(args), brokers);
    if (!process) return {};
    return finish(*process);
  }

  // Runs a Python check on `json` (standard input): exit 0 when every assertion held.
  Ran python(const std::string& json, const std::string& check) const {
    // The script opens the file by its bare name, which works because start() makes this same
    // directory the child's working directory. A second call in one test replaces the file.
    dir_.write("summary.json", json);
    // `d` is the parsed summary. A failed assert ends Python with status 1 and prints the value
    // after the comma to standard error, which the callers show on a mismatch.
    auto process = start("/usr/bin/python3",
                         {"-c", "import json; d = json.load(open('summary.json')); " + check}, "");
    if (!process) return {};
    return finish(*process);
  }

  // A summary line's value: "delivered      500" gives "500".
  static std::string field(const std::string& summary, const std::string& name) {
    // The space after the name keeps a bare heading from matching: "failures" alone on its line,
    // as printed above a list of failure texts, is passed over, while "failures" followed by
    // padding and "none" gives "none". The first matching line wins.
    for (const std::string& line : splitLines(summary)) {
      if (!line.starts_with(name + " ")) continue;
      return line.substr(line.find_first_not_of(' ', name.size()));
    }
    return "";
  }

  TempDir dir_;
};

TEST_F(SendModeTest, TheSummaryCountsEqualTheMessagesStored) {
  Broker broker;
  Ran ran = lines({"--send", "-n", "600", "--producers", "4", "--progress", "0"}, broker.address());
  ASSERT_EQ(ran.status, ExitStatus::exitedWith(0)) << ran.err;
  EXPECT_EQ(field(ran.out, "delivered"), "600") << ran.out;
  EXPECT_EQ(field(ran.out, "failed"), "0");
  EXPECT_EQ(field(ran.out, "producers"), "4");
  EXPECT_EQ(field(ran.out, "failures"), "none");
  // The broker's record is read after the wait, and its size is then compared on its own, so a
  // surplus message fails the test as a missing one does.
  ASSERT_TRUE(broker.waitForStored(600));
  auto stored = broker.stored();
  EXPECT_EQ(stored.size(), 600u);
  std::map<int, int> perPartition;
  for (const Stored& message : stored) {
    EXPECT_EQ(message.topic, "orders");
    EXPECT_EQ(message.key, "null");
    ++perPartition[message.partition];
  }
  EXPECT_EQ(perPartition.size(), 3u);  // keyless: spread over the topic's partitions
  // The producer's start-up line, as the producer writes it, on standard error.
  EXPECT_NE(ran.err.find(" 启动订单生产者: brokers=[" + broker.address() +
                         "], topic=orders, 发送间隔=1s\n"),
            std::string::npos)
      << ran.err;
}

// Both runs use the same seed and leave the producer count at its default. The comparison is by
// position, so a second producer would break it by mixing its messages in. Preview lines are
// turned into hex to match the broker's form, which compares the exact bytes.
TEST_F(SendModeTest, WithASeedAndOneProducerTheLinesAreThePreviewsLines) {
  Broker broker;
  Ran preview = lines({"-n", "40", "--seed", "9"}, broker.address());
  ASSERT_EQ(preview.status, ExitStatus::exitedWith(0)) << preview.err;
  Ran sent = lines({"--send", "-n", "40", "--seed", "9"}, broker.address());
  ASSERT_EQ(sent.status, ExitStatus::exitedWith(0)) << sent.err;
  ASSERT_TRUE(broker.waitForStored(40));
  std::vector<std::string> expected;
  for (const std::string& line : splitLines(preview.out))
    expected.push_back(hex(line));
  std::vector<std::string> stored;
  for (const Stored& message : broker.stored())
    stored.push_back(message.valueHex);  // in the order they arrived: one producer, one by one
  EXPECT_EQ(stored, expected);
}

TEST_F(SendModeTest, FailedSendsAreCountedByTextAndTheJsonParses) {
  // The broker refuses seven sends with code 10, Kafka's code for a message that is too large. Of
  // 50 sends 43 are therefore delivered, and the exit status is 1 although most succeeded.
  Broker broker({"--topic", "orders:1", "--produce-error", "10:7"});
  Ran ran = lines({"--send", "-n", "50", "--producers", "2", "--json"}, broker.address());
  EXPECT_EQ(ran.status, ExitStatus::exitedWith(1)) << ran.err;
  // The failure text is pasted into a single-quoted Python string, so it must hold no quote or
  // backslash. Comparing the whole dictionary also rejects any further failure text. No rate was
  // asked for, hence target 0 and no lateness entry.
  Ran check = python(ran.out,
                     "assert d['delivered'] == 43 and d['failed'] == 7, d; "
                     "assert d['failures'] == {'" +
                         kTooLarge +
                         "': 7}, d; "
                         "assert d['producers'] == 2 and d['rate']['target'] == 0, d; "
                         "assert 'lateness_us' not in d, d; "
                         "assert d['seconds'] > 0 and d['msgs_per_s'] > 0, d; "
                         "assert d['value_bytes_per_s'] > 0, d; "
                         "l = d['latency_us']; "
                         "assert 0 < l['p50'] <= l['p95'] <= l['p99'] <= l['p999'] <= l['max'], l");
  EXPECT_EQ(check.status, ExitStatus::exitedWith(0)) << ran.out << check.err;
  ASSERT_TRUE(broker.waitForStored(43));
  EXPECT_EQ(broker.stored().size(), 43u);
}

TEST_F(SendModeTest, TheTextSummaryListsEachFailureTextWithItsCount) {
  Broker broker({"--topic", "orders:1", "--produce-error", "10:3"});
  Ran ran = lines({"--send", "-n", "10"}, broker.address());
  EXPECT_EQ(ran.status, ExitStatus::exitedWith(1)) << ran.err;
  EXPECT_EQ(field(ran.out, "delivered"), "7");
  EXPECT_EQ(field(ran.out, "failed"), "3");
  // With failures present the heading stands alone and the counts follow on indented lines, so
  // field() cannot read them and the block is searched for whole.
  EXPECT_NE(ran.out.find("\nfailures\n  3  " + kTooLarge + "\n"), std::string::npos) << ran.out;
}

// A count of 0 does not end this run, so the signal has to. Waiting for 30 stored messages first
// makes sure that the program is sending; a SIGINT that came before its handler was installed
// would kill it instead.
TEST_F(SendModeTest, SigintStopsTheRunAndGivesTheSummaryASecondIsPassedOver) {
  Broker broker;
  auto process = start(ORDER_LINES_PATH, {"--send", "-n", "0", "--rate", "200", "--progress", "0"},
                       broker.address());
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(broker.waitForStored(30));
  process->signal(SIGINT);
  process->signal(SIGINT);
  Ran ran = finish(*process);
  ASSERT_EQ(ran.status, ExitStatus::exitedWith(0)) << ran.err;
  std::string delivered = field(ran.out, "delivered");
  // std::stoul throws on an empty string, so a missing line has to stop the test here.
  ASSERT_FALSE(delivered.empty()) << ran.out;
  EXPECT_GE(std::stoul(delivered), 30u);
  // How many messages got out depends on timing, so the expected number comes from the summary
  // itself. The broker must hold exactly that many: none counted but lost, none stored but left
  // out.
  ASSERT_TRUE(broker.waitForStored(std::stoul(delivered)));
  EXPECT_EQ(broker.stored().size(), std::stoul(delivered));
}

// At a low rate the pacing holds to 1 %: the sends due in the three seconds, no more, no fewer.
TEST_F(SendModeTest, ALowRateIsReachedWithinOnePercent) {
  Broker broker;
  // The rate is for the whole run and not for each producer: 100 a second for 3 s gives 300
  // messages from the two together.
  Ran ran = lines({"--send", "--rate", "100", "--duration", "3s", "--producers", "2", "--json"},
                  broker.address());
  ASSERT_EQ(ran.status, ExitStatus::exitedWith(0)) << ran.err;
  Ran check = python(ran.out,
                     "assert d['delivered'] == 300, d; "
                     "assert d['rate']['target'] == 100, d; "
                     "assert abs(d['rate']['reached'] - 100) <= 1, d; "
                     "assert 'lateness_us' in d, d");
  EXPECT_EQ(check.status, ExitStatus::exitedWith(0)) << ran.out << check.err;
}

TEST_F(SendModeTest, StartUpFailuresAreTheProducersFatalLines) {
  // Nothing listens at this address, so the producer cannot be created. Only the fixed start of
  // the message is compared, and standard output must stay empty: no summary is printed for a run
  // that never began.
  Ran unreachable = lines({"--send", "-n", "5"}, test_support::closedLoopbackAddress());
  EXPECT_EQ(unreachable.status, ExitStatus::exitedWith(1));
  EXPECT_NE(unreachable.err.find(" 创建Kafka生产者失败: kafka: client has run out of available "
                                 "brokers to talk to: "),
            std::string::npos)
      << unreachable.err;
  EXPECT_EQ(unreachable.out, "");

  dir_.write("config.toml", "[kafka]\nsend_interval = \"abc\"\n" + kVocabulary);
  // The address is closed here too, yet the text looked for is the interval's: a bad interval is
  // reported even when no broker can be reached.
  Ran badInterval = lines({"--send", "-n", "5"}, test_support::closedLoopbackAddress());
  EXPECT_EQ(badInterval.status, ExitStatus::exitedWith(1));
  EXPECT_NE(badInterval.err.find(" 无效的发送间隔: "), std::string::npos) << badInterval.err;

  // The bad interval is still in config.toml and the port is still closed, but a bad argument
  // gives status 2, so it takes precedence over both.
  Ran usage = lines({"--send", "--rate", "fast"}, test_support::closedLoopbackAddress());
  EXPECT_EQ(usage.status, ExitStatus::exitedWith(2));
}

}  // namespace
}  // namespace op::e2e
