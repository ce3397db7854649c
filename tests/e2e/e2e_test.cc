// The real order-producer, run from a temporary directory with a chosen config.toml and
// environment, against the test-broker tool on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>

#include "e2e_support.h"
#include "process_runner.h"

namespace op::e2e {
namespace {

// A loopback socket that listens but never accepts: the kernel completes connections into its
// backlog, so a client connects and then waits for answers that never come.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 16);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { close(fd_); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Whether a connection is waiting, after at most `limit`.
  bool connected(std::chrono::milliseconds limit = 0ms) const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(limit.count())) == 1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

bool isListening(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return open;
}

class OrderProducerTest : public ::testing::Test {
 protected:
  void writeConfig(const std::string& content) const { dir_.write("config.toml", content); }

  // `options` gives the start conditions (signals, descriptors, limits); the path, the
  // environment and the working directory are filled in here.
  std::unique_ptr<RunningProcess> start(const std::map<std::string, std::string>& vars,
                                        ProcessOptions options = {}) const {
    std::vector<std::string>& environment = options.environment;
    environment = {"TZ=" + std::string(kZone)};
    for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(passed))
        environment.push_back(std::string(passed).append("=").append(value));
    }
    for (const auto& [name, value] : vars)
      environment.push_back(name + "=" + value);
    options.path = ORDER_PRODUCER_PATH;
    options.workingDirectory = dir_.path().string();
    std::string error;
    auto process = RunningProcess::start(options, &error);
    EXPECT_NE(process, nullptr) << error;
    return process;
  }

  // Runs to the end (it must end by itself) and collects the result.
  Outcome run(const std::map<std::string, std::string>& vars, ProcessOptions options = {}) const {
    auto process = start(vars, std::move(options));
    if (!process) return {};
    auto status = process->wait(kLimit);
    EXPECT_TRUE(status.has_value()) << "did not end: " << process->err().text();
    std::string text = process->err().text();
    return {status.value_or(ExitStatus{}), text, messagesOf(text)};
  }

  // Waits for `count` messages on a running process's standard error.
  static bool waitForMessages(const RunningProcess& process, size_t count) {
    return process.err().waitFor(
        [&](const std::string& text) { return splitLines(text).size() >= count; }, kLimit);
  }

  static constexpr const char* kZone = "CST-8";
  TempDir dir_;
};

const std::string kStartDefaults =
    "启动订单生产者: brokers=[localhost:9092], topic=orders, 发送间隔=1s";

TEST_F(OrderProducerTest, DefaultsThenOutOfBrokersWhenNothingListens) {
  if (isListening(9092)) GTEST_SKIP() << "something listens on localhost:9092";
  Outcome r = run({});
  EXPECT_EQ(r.status, ExitStatus::exitedWith(1));
  ASSERT_EQ(r.messages.size(), 3u) << r.stderrText;
  EXPECT_EQ(r.messages[0], "未找到配置文件，使用环境变量");
  EXPECT_EQ(r.messages[1], kStartDefaults);
  EXPECT_TRUE(r.messages[2].starts_with(
      "创建Kafka生产者失败: kafka: client has run out of available brokers to talk to: "))
      << r.messages[2];
}

TEST_F(OrderProducerTest, TimestampsAreLocalTimeOfTheLine) {
  if (isListening(9092)) GTEST_SKIP() << "something listens on localhost:9092";
  auto before = std::chrono::system_clock::now();
  Outcome r = run({});
  auto after = std::chrono::system_clock::now();
  ASSERT_FALSE(r.stderrText.empty());
  // The run's zone is UTC+8: the prefix must lie between the two instants read here.
  auto prefixAt = [](std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when) + 8 * 3600;
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &utc);
    return std::string(buffer);
  };
  std::string first = r.stderrText.substr(0, 20);
  EXPECT_GE(first, prefixAt(before - 1s));
  EXPECT_LE(first, prefixAt(after + 1s));
}

TEST_F(OrderProducerTest, SendsUntilSigtermAndLogsWhatTheBrokerStored) {
  Broker broker;
  writeConfig("[kafka]\nbrokers = [\"" + broker.address() + "\"]\n" + kVocabulary);
  auto process = start({{"SEND_INTERVAL", "20ms"}});
  ASSERT_TRUE(broker.waitForStored(5));
  process->signal(SIGTERM);
  auto status = process->wait(kLimit);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::exitedWith(0));

  auto messages = messagesOf(process->err().text());
  ASSERT_GE(messages.size(), 7u);
  EXPECT_EQ(messages.front(),
            "启动订单生产者: brokers=[" + broker.address() + "], topic=orders, 发送间隔=20ms");
  EXPECT_EQ(messages.back(), "接收到终止信号，关闭生产者...");

  auto stored = broker.stored();
  const std::regex success(R"(^发送成功: 分区=(\d+), 偏移量=(\d+), 数据=(.*)$)");
  const std::regex line(R"(^图书\t(编程|漫画)\t([1-9]|10)\t\d{4}-\d{2}-\d{2}\t90\t[YN]$)");
  std::map<std::pair<int, long long>, std::string> logged;
  for (size_t i = 1; i + 1 < messages.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(messages[i], m, success)) << messages[i];
    EXPECT_TRUE(std::regex_match(m[3].str(), line)) << m[3].str();
    logged[{std::stoi(m[1].str()), std::stoll(m[2].str())}] = m[3].str();
  }
  // Every logged send is the message that the broker stored at that partition and offset,
  // keyless; a send still under way when the signal came is both logged and stored.
  EXPECT_EQ(logged.size(), stored.size());
  for (const Stored& s : stored) {
    EXPECT_EQ(s.topic, "orders");
    EXPECT_EQ(s.key, "null");
    auto it = logged.find({s.partition, s.offset});
    ASSERT_NE(it, logged.end()) << s.partition << "/" << s.offset;
    EXPECT_EQ(hex(it->second), s.valueHex);
  }
}

TEST_F(OrderProducerTest, ClosedStandardDescriptorsAreOpenedOnDevNullBeforeAnySocket) {
  // Started with `2>&-` (or with all three closed), the first socket would take a closed
  // number and the log lines would go into the Kafka connection.
  const std::vector<int> cases[] = {{2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    SCOPED_TRACE("closed: " + std::to_string(closed.size()) + " descriptor(s)");
    Broker broker;
    writeConfig("[kafka]\nbrokers = [\"" + broker.address() + "\"]\n" + kVocabulary);
    auto process = start({{"SEND_INTERVAL", "10ms"}}, {.closedDescriptors = closed});
    ASSERT_TRUE(broker.waitForStored(5)) << testing::PrintToString(broker.malformed());
    for (int fd : closed) {
      std::error_code error;
      auto target = fs::read_symlink(
          "/proc/" + std::to_string(process->pid()) + "/fd/" + std::to_string(fd), error);
      EXPECT_EQ(target, "/dev/null") << "descriptor " << fd << ": " << error.message();
    }
    process->signal(SIGTERM);
    auto status = process->wait(kLimit);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, ExitStatus::exitedWith(0));
    EXPECT_EQ(broker.malformed(), std::vector<std::string>{});
  }
}

TEST_F(OrderProducerTest, EnvironmentOverridesFileAndFileOverridesDefaults) {
  Broker broker({"--topic", "orders:3", "--topic", "filetopic:1"});
  std::string config = "[kafka]\nbrokers = [\"" + closedLoopbackAddress() +
                       "\"]\ntopic = \"filetopic\"\n"
                       "send_interval = \"abc\"\n" +
                       kVocabulary;
  writeConfig(config);
  // A blank after the comma stays in the second address and a trailing comma adds an empty
  // one; both fail to connect, the first address serves. The file's invalid interval is never
  // looked at because the variable is valid.
  std::string brokers = broker.address() + ", " + broker.address() + ",";
  auto process =
      start({{"KAFKA_BROKERS", brokers}, {"KAFKA_TOPIC", "orders"}, {"SEND_INTERVAL", "1h"}});
  ASSERT_TRUE(waitForMessages(*process, 2)) << process->err().text();
  process->signal(SIGTERM);
  // The pause after the first send is an hour: the run is only checked up to there.
  auto messages = messagesOf(process->err().text());
  EXPECT_EQ(messages[0], "启动订单生产者: brokers=[" + broker.address() + "  " + broker.address() +
                             " ], topic=orders, 发送间隔=1h0m0s");
  EXPECT_TRUE(messages[1].starts_with("发送成功: 分区=")) << messages[1];

  writeConfig("[kafka]\nbrokers = [\"" + closedLoopbackAddress() + "," + broker.address() +
              "\"]\ntopic = \"filetopic\"\nsend_interval = \"1.5h\"\n" + kVocabulary);
  auto second = start({{"SEND_INTERVAL", "10"}});  // not a duration text: silently passed over
  ASSERT_TRUE(waitForMessages(*second, 2)) << second->err().text();
  auto secondMessages = messagesOf(second->err().text());
  EXPECT_TRUE(secondMessages[0].ends_with(", topic=filetopic, 发送间隔=1h30m0s"))
      << secondMessages[0];
  EXPECT_TRUE(secondMessages[0].starts_with("启动订单生产者: brokers=[127.0.0.1:"));
  EXPECT_TRUE(secondMessages[1].starts_with("发送成功: 分区=0, 偏移量=0, ")) << secondMessages[1];
}

TEST_F(OrderProducerTest, FatalStartupLinesEndWithStatusOneAndOpenNothing) {
  struct Case {
    const char* name;
    std::string kafkaTable;  // lines of [kafka] besides brokers
    std::map<std::string, std::string> vars;
    bool startupLine;  // whether the start-up line comes before the fatal one
    std::string fatal;
  };
  const Case cases[] = {
      {"file interval",
       "send_interval = \"abc\"\n",
       {},
       false,
       R"(无效的发送间隔: invalid duration "abc")"},
      {"file interval, variable unusable",
       "send_interval = \"5d\"\n",
       {{"SEND_INTERVAL", "10"}},
       false,
       R"(无效的发送间隔: unknown unit "d" in duration "5d")"},
      {"version",
       "",
       {{"KAFKA_VERSION", "2.8.0.0"}},
       true,
       "无效的Kafka版本: invalid version `2.8.0.0`"},
      {"negative retry_max",
       "retry_max = -1\nretry_backoff_ms = -1\n",
       {},
       true,
       "创建Kafka生产者失败: kafka: invalid configuration (Producer.Retry.Max must be >= 0)"},
      // Unusable retry variables fall through to the file's values silently.
      {"retry variable 0",
       "retry_max = -1\n",
       {{"KAFKA_RETRY_MAX", "0"}},
       true,
       "创建Kafka生产者失败: kafka: invalid configuration (Producer.Retry.Max must be >= 0)"},
      {"backoff variable abc",
       "retry_backoff_ms = -5\n",
       {{"KAFKA_RETRY_BACKOFF_MS", "abc"}, {"KAFKA_RETRY_MAX", "x"}},
       true,
       "创建Kafka生产者失败: kafka: invalid configuration (Producer.Retry.Backoff must be >= 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SilentListener listener;
    writeConfig("[kafka]\nbrokers = [\"" + listener.address() + "\"]\n" + c.kafkaTable +
                kVocabulary);
    Outcome r = run(c.vars);
    EXPECT_EQ(r.status, ExitStatus::exitedWith(1));
    std::vector<std::string> expected;
    if (c.startupLine) {
      expected.push_back("启动订单生产者: brokers=[" + listener.address() +
                         "], topic=orders, 发送间隔=1s");
    }
    expected.push_back(c.fatal);
    EXPECT_EQ(r.messages, expected) << r.stderrText;
    EXPECT_TRUE(r.stderrText.ends_with(c.fatal + "\n"));
    EXPECT_FALSE(listener.connected()) << "a connection was made";
  }
}

TEST_F(OrderProducerTest, ConfigurationThatFailsToLoadIsFatal) {
  SilentListener listener;
  writeConfig("[kafka]\nbrokers = [\"" + listener.address() + "\"]\ntopic = 5\n");
  Outcome r = run({});
  EXPECT_EQ(r.status, ExitStatus::exitedWith(1));
  ASSERT_EQ(r.messages.size(), 1u) << r.stderrText;
  EXPECT_TRUE(r.messages[0].starts_with("加载配置失败: toml: ")) << r.messages[0];

  fs::remove(dir_.path() / "config.toml");
  fs::create_directory(dir_.path() / "config.toml");
  r = run({});
  EXPECT_EQ(r.status, ExitStatus::exitedWith(1));
  EXPECT_EQ(r.messages, std::vector<std::string>{"加载配置失败: read config.toml: is a directory"});
  EXPECT_FALSE(listener.connected());
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OP_E2E_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OP_E2E_SANITIZED 1
#endif
#endif

TEST_F(OrderProducerTest, ConfigurationTooLargeForMemoryIsALoadFailure) {
#ifdef OP_E2E_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limit";
#endif
  // 256 MiB of address space: an endless file runs out while it is read; a 32 MiB array of
  // zeros is read whole but takes over ten times its size to decode.
  constexpr uint64_t kAddressSpace = 256ull << 20;
  const fs::path config = dir_.path() / "config.toml";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string line;
  };
  const Case cases[] = {
      {"endless", [&] { fs::create_symlink("/dev/zero", config); },
       "加载配置失败: read config.toml: cannot allocate memory"},
      {"large",
       [&] {
         std::string text = "a = [";
         for (int i = 0; i < (16 << 20); ++i)
           text += "0,";
         writeConfig(text + "0]\n");
       },
       "加载配置失败: toml: cannot allocate memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(config);
    c.make();
    Outcome r = run({}, {.addressSpaceLimit = kAddressSpace});
    EXPECT_EQ(r.status, ExitStatus::exitedWith(1));
    EXPECT_EQ(r.messages, std::vector<std::string>{c.line}) << r.stderrText;
  }
}

TEST_F(OrderProducerTest, SeveralFailuresMakeAMultiLineFatalLine) {
  std::string a = closedLoopbackAddress();
  std::string b = closedLoopbackAddress();
  Outcome r = run({{"KAFKA_BROKERS", a + "," + b}});
  EXPECT_EQ(r.status, ExitStatus::exitedWith(1));
  const std::string head =
      "创建Kafka生产者失败: kafka: client has run out of available brokers to talk to: 2 errors "
      "occurred:\n\t* ";
  size_t at = r.stderrText.find(head);
  ASSERT_NE(at, std::string::npos) << r.stderrText;
  // One line feed ends the text, with no blank line added after it.
  std::string tail = r.stderrText.substr(at + head.size());
  auto lines = splitLines(tail);
  ASSERT_EQ(lines.size(), 2u) << tail;
  EXPECT_TRUE(lines[1].starts_with("\t* ")) << lines[1];
  EXPECT_TRUE(tail.ends_with("\n"));
  EXPECT_FALSE(tail.ends_with("\n\n"));
  EXPECT_NE(tail.find(a.substr(10)), std::string::npos);
  EXPECT_NE(tail.find(b.substr(10)), std::string::npos);
}

TEST_F(OrderProducerTest, FailedSendIsLoggedAndTheLoopGoesOn) {
  // The first produce request gets code 6 (not leader); with no retries the send fails.
  Broker broker({"--topic", "orders:1", "--produce-error", "6:1"});
  writeConfig(kVocabulary);
  auto process = start({{"KAFKA_BROKERS", broker.address()}, {"SEND_INTERVAL", "0"}});
  ASSERT_TRUE(broker.waitForStored(2));
  process->signal(SIGTERM);
  ASSERT_EQ(process->wait(kLimit), ExitStatus::exitedWith(0));
  auto messages = messagesOf(process->err().text());
  ASSERT_GE(messages.size(), 5u);
  const std::regex failed(
      R"(^发送失败: topic=orders, 数据=图书\t(编程|漫画)\t([1-9]|10)\t[0-9-]{10}\t90\t[YN], 错误=kafka server: Tried to send a message to a replica that is not the leader for some partition\. Your metadata is out of date$)");
  EXPECT_TRUE(std::regex_match(messages[1], failed)) << messages[1];
  EXPECT_TRUE(messages[2].starts_with("发送成功: 分区=0, 偏移量=0, 数据=")) << messages[2];
  EXPECT_TRUE(messages[3].starts_with("发送成功: 分区=0, 偏移量=1, 数据=")) << messages[3];
}

TEST_F(OrderProducerTest, TopicNameThatKafkaRefusesFailsEverySend) {
  // As on Kafka 3.9: the name is refused (code 17) even where unknown topics are created.
  Broker broker({"--auto-create"});
  writeConfig(kVocabulary);
  auto process = start({{"KAFKA_BROKERS", broker.address()},
                        {"KAFKA_TOPIC", "bad name"},
                        {"SEND_INTERVAL", "10ms"}});
  ASSERT_TRUE(waitForMessages(*process, 4)) << process->err().text();
  process->signal(SIGTERM);
  ASSERT_EQ(process->wait(kLimit), ExitStatus::exitedWith(0));
  auto messages = messagesOf(process->err().text());
  ASSERT_GE(messages.size(), 4u);
  for (size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_TRUE(messages[i].starts_with("发送失败: topic=bad name, 数据=")) << messages[i];
    EXPECT_TRUE(messages[i].ends_with(
        ", 错误=kafka server: The request attempted to perform an operation on an invalid topic"))
        << messages[i];
  }
  EXPECT_TRUE(broker.stored().empty());
}

TEST_F(OrderProducerTest, SigtermDuringThePauseWaitsForItsEnd) {
  Broker broker;
  writeConfig(kVocabulary);
  auto process = start({{"KAFKA_BROKERS", broker.address()}, {"SEND_INTERVAL", "1500ms"}});
  ASSERT_TRUE(waitForMessages(*process, 2)) << process->err().text();
  auto sent = std::chrono::steady_clock::now();
  process->signal(SIGTERM);
  // Further signals before the release are dropped: they neither end the process nor add lines.
  std::this_thread::sleep_for(100ms);
  process->signal(SIGINT);
  process->signal(SIGTERM);
  auto status = process->wait(kLimit);
  auto elapsed = std::chrono::steady_clock::now() - sent;
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::exitedWith(0));
  EXPECT_GE(elapsed, 1400ms) << "the pause was cut short";
  auto messages = messagesOf(process->err().text());
  ASSERT_EQ(messages.size(), 3u) << process->err().text();
  EXPECT_TRUE(messages[1].starts_with("发送成功: ")) << messages[1];
  EXPECT_EQ(messages[2], "接收到终止信号，关闭生产者...");
  EXPECT_EQ(broker.stored().size(), 1u);
}

TEST_F(OrderProducerTest, SignalsDuringASendDoNotMakeItFail) {
  // The broker holds its answer to the first produce request for a second; meanwhile the
  // process gets a stream of signals, each interrupting whatever system call waits. The send
  // must still succeed, and only the first signal counts.
  Broker broker({"--topic", "orders:1", "--produce-delay", "1000:1"});
  writeConfig(kVocabulary);
  auto process = start({{"KAFKA_BROKERS", broker.address()}, {"SEND_INTERVAL", "0"}});
  ASSERT_TRUE(broker.waitForStored(1));  // the request is in: the watch is installed
  auto until = std::chrono::steady_clock::now() + 600ms;
  for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
    process->signal(n % 2 == 0 ? SIGTERM : SIGINT);
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(process->wait(kLimit), ExitStatus::exitedWith(0));
  auto messages = messagesOf(process->err().text());
  ASSERT_EQ(messages.size(), 3u) << process->err().text();
  EXPECT_TRUE(messages[1].starts_with("发送成功: 分区=0, 偏移量=0, 数据=图书\t")) << messages[1];
  EXPECT_EQ(messages[2], "接收到终止信号，关闭生产者...");
}

TEST_F(OrderProducerTest, SignalBeforeTheWatchEndsTheProcessAtOnce) {
  // Opening hangs on a broker that never answers; SIGTERM then has its default effect.
  SilentListener listener;
  writeConfig(kVocabulary);
  auto process = start({{"KAFKA_BROKERS", listener.address()}});
  ASSERT_TRUE(listener.connected(10s));
  process->signal(SIGTERM);
  auto status = process->wait(kLimit);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::killedBy(SIGTERM));
  EXPECT_EQ(messagesOf(process->err().text()),
            std::vector<std::string>{"启动订单生产者: brokers=[" + listener.address() +
                                     "], topic=orders, 发送间隔=1s"});
}

TEST_F(OrderProducerTest, InheritedIgnoreHoldsOutsideTheWatchWhichStillCaptures) {
  // Before the watch: an inherited ignore stays, so SIGTERM during a hanging open changes
  // nothing (the process is still there when the wait gives up and kills it).
  {
    SilentListener listener;
    writeConfig(kVocabulary);
    auto process =
        start({{"KAFKA_BROKERS", listener.address()}}, {.ignoredSignals = {SIGINT, SIGTERM}});
    ASSERT_TRUE(listener.connected(10s));
    process->signal(SIGTERM);
    process->signal(SIGINT);
    EXPECT_EQ(process->wait(500ms), std::nullopt) << "an ignored signal ended the process";
    EXPECT_EQ(messagesOf(process->err().text()).size(), 1u) << process->err().text();
  }
  // While the watch is installed the signal is captured even though it was inherited ignored,
  // and the run ends in order.
  Broker broker;
  auto process = start({{"KAFKA_BROKERS", broker.address()}, {"SEND_INTERVAL", "20ms"}},
                       {.ignoredSignals = {SIGINT}});
  ASSERT_TRUE(broker.waitForStored(2));
  process->signal(SIGINT);
  ASSERT_EQ(process->wait(kLimit), ExitStatus::exitedWith(0));
  EXPECT_EQ(messagesOf(process->err().text()).back(), "接收到终止信号，关闭生产者...");
}

TEST_F(OrderProducerTest, VocabularyThatCannotGiveALineEndsTheRun) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no config.toml
    std::vector<std::string> expected;
  };
  Broker broker;
  std::string start =
      "启动订单生产者: brokers=[" + broker.address() + "], topic=orders, 发送间隔=1s";
  const Case cases[] = {
      {"no file",
       std::nullopt,
       {"未找到配置文件，使用环境变量", start, "无法生成订单: 配置中没有商品类别"}},
      {"no categories", "[order]\nscores = [1]\n", {start, "无法生成订单: 配置中没有商品类别"}},
      {"later entry empties a name",
       "[[order.categories]]\nname = \"图书\"\nitems = [\"小说\"]\n"
       "[[order.categories]]\nname = \"食品\"\nitems = [\"茶叶\"]\n"
       "[[order.categories]]\nname = \"图书\"\nitems = []\n",
       {start, "无法生成订单: 类别“图书”没有商品"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_.path() / "config.toml");
    if (c.file) writeConfig(*c.file);
    Outcome r = run({{"KAFKA_BROKERS", broker.address()}});
    EXPECT_EQ(r.status, ExitStatus::exitedWith(1));
    EXPECT_EQ(r.messages, c.expected) << r.stderrText;
  }
  EXPECT_TRUE(broker.stored().empty());
}

}  // namespace
}  // namespace op::e2e
