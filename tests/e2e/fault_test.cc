// The real programs under conditions that broke them once: a cluster that re-numbers its
// brokers on every answer, a slow non-blocking standard error, no thread to be had, a full disk
// behind standard output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "e2e_support.h"
#include "process_runner.h"

#if defined(__SANITIZE_ADDRESS__)
#define OP_E2E_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OP_E2E_ADDRESS_SANITIZED 1
#endif
#endif
#if defined(OP_E2E_ADDRESS_SANITIZED) || defined(__SANITIZE_THREAD__)
#define OP_E2E_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OP_E2E_SANITIZED 1
#endif
#endif

namespace op::e2e {
namespace {

constexpr const char* kZone = "CST-8";

// What /proc tells of a running process.
size_t openDescriptors(pid_t pid) {
  std::error_code ignored;
  auto entries = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
  return static_cast<size_t>(std::distance(fs::begin(entries), fs::end(entries)));
}

// Resident memory in KiB; 0 when the process is gone.
size_t residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return 0;
}

class FaultTest : public ::testing::Test {
 protected:
  void writeConfig(const std::string& content) const { dir_.write("config.toml", content); }

  ProcessOptions options(const char* path, std::vector<std::string> args,
                         const std::map<std::string, std::string>& vars) const {
    ProcessOptions o;
    o.path = path;
    o.args = std::move(args);
    o.environment = {std::string("TZ=") + kZone};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name))
        o.environment.push_back(std::string(name) + "=" + value);
    }
    for (const auto& [name, value] : vars)
      o.environment.push_back(name + "=" + value);
    o.workingDirectory = dir_.path().string();
    return o;
  }

  static std::unique_ptr<RunningProcess> start(const ProcessOptions& o) {
    std::string error;
    auto process = RunningProcess::start(o, &error);
    EXPECT_NE(process, nullptr) << error;
    return process;
  }

  // Runs to the end (it must end by itself).
  static Outcome run(const ProcessOptions& o) {
    auto process = start(o);
    if (!process) return {};
    auto status = process->wait(kLimit);
    EXPECT_TRUE(status.has_value()) << "did not end: " << process->err().text();
    return {status.value_or(ExitStatus{}), process->err().text(),
            messagesOf(process->err().text())};
  }

  TempDir dir_;
};

const std::regex kSuccess(R"(^发送成功: 分区=(\d+), 偏移量=(\d+), 数据=.*$)");

// The (partition, offset) of every success line; every other message is returned in `others`.
std::set<std::pair<int, long long>> successes(const std::vector<std::string>& messages,
                                              std::vector<std::string>& others) {
  std::set<std::pair<int, long long>> logged;
  for (const std::string& message : messages) {
    std::smatch m;
    if (std::regex_match(message, m, kSuccess)) {
      logged.emplace(std::stoi(m[1].str()), std::stoll(m[2].str()));
    } else {
      others.push_back(message);
    }
  }
  return logged;
}

std::set<std::pair<int, long long>> storedAt(const std::vector<Stored>& stored) {
  std::set<std::pair<int, long long>> at;
  for (const Stored& s : stored)
    at.emplace(s.partition, s.offset);
  return at;
}

// Brokers that come back under a new id at the same address on every metadata answer, and a
// refusal (code 6) of every second produce request: each refusal makes the producer fetch the
// topic again, which names a new leader. Retired brokers must be closed and freed, so that
// descriptors and memory stay flat and a descriptor limit far below the run's re-sends is
// never reached.
TEST_F(FaultTest, BrokersReplacedOnEveryAnswerLeaveDescriptorsAndMemoryFlat) {
  Broker broker({"--topic", "orders:3", "--churn-broker-ids"});
  writeConfig(kVocabulary);
  ProcessOptions o = options(ORDER_PRODUCER_PATH, {},
                             {{"KAFKA_BROKERS", broker.address()},
                              {"KAFKA_RETRY_MAX", "3"},
                              {"KAFKA_RETRY_BACKOFF_MS", "1"},
                              {"SEND_INTERVAL", "0"}});
  o.descriptorLimit = 64;
  auto process = start(o);
  ASSERT_NE(process, nullptr);

  size_t mostDescriptors = 0;
  size_t memoryAtFiveSeconds = 0;
  size_t mostMemory = 0;
  for (int second = 1; second <= 20; ++second) {
    std::this_thread::sleep_for(1s);
    mostDescriptors = std::max(mostDescriptors, openDescriptors(process->pid()));
    const size_t memory = residentKiB(process->pid());
    if (second == 5) memoryAtFiveSeconds = memory;
    if (second >= 5) mostMemory = std::max(mostMemory, memory);
  }
  process->signal(SIGTERM);
  auto status = process->wait(kLimit);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::exitedWith(0)) << process->err().text().substr(0, 2000);

  // Standard descriptors, the address's connection and the leader's, with room to spare.
  EXPECT_LE(mostDescriptors, 16u);
  EXPECT_GT(memoryAtFiveSeconds, 0u);
#ifndef OP_E2E_ADDRESS_SANITIZED
  // AddressSanitizer holds freed memory back in its quarantine, so only here is it a measure.
  EXPECT_LE(mostMemory, memoryAtFiveSeconds + 4096) << "KiB";
#endif

  // Every message was delivered (one refusal, then the re-send) and logged; no send failed.
  std::vector<std::string> others;
  auto logged = successes(messagesOf(process->err().text()), others);
  auto stored = broker.stored();
  EXPECT_GE(stored.size(), 100u);
  EXPECT_EQ(logged, storedAt(stored));
  ASSERT_EQ(others.size(), 2u) << others.back();
  EXPECT_EQ(others.back(), "接收到终止信号，关闭生产者...");
}

// A supervisor's log collector hands over standard error as a non-blocking pipe and reads it
// slowly: a write that finds the pipe full must wait, not drop the line, since a log line is
// the only record of a send's outcome.
TEST_F(FaultTest, SlowNonBlockingStandardErrorGetsEveryLine) {
  Broker broker;
  writeConfig(kVocabulary);
  ProcessOptions o = options(ORDER_PRODUCER_PATH, {},
                             {{"KAFKA_BROKERS", broker.address()}, {"SEND_INTERVAL", "0"}});
  o.nonBlockingOutput = true;
  o.readerPause = 5ms;
  auto process = start(o);
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(broker.waitForStored(2000));
  process->signal(SIGTERM);
  auto status = process->wait(kLimit);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::exitedWith(0));

  std::vector<std::string> others;
  auto messages = messagesOf(process->err().text());
  auto logged = successes(messages, others);
  EXPECT_EQ(logged, storedAt(broker.stored()));
  ASSERT_EQ(others.size(), 2u);
  EXPECT_TRUE(others.front().starts_with("启动订单生产者: ")) << others.front();
  EXPECT_EQ(others.back(), "接收到终止信号，关闭生产者...");
}

TEST_F(FaultTest, SlowNonBlockingStandardOutputGetsTheWholePreview) {
  writeConfig(kVocabulary);
  constexpr int kLines = 20000;
  ProcessOptions o =
      options(ORDER_LINES_PATH, {"-n", std::to_string(kLines), "--seed", "7", "config.toml"}, {});
  o.nonBlockingOutput = true;
  o.readerPause = 1ms;
  auto process = start(o);
  ASSERT_NE(process, nullptr);
  auto status = process->wait(kLimit);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::exitedWith(0)) << process->err().text();
  EXPECT_EQ(process->err().text(), "");
  auto lines = splitLines(process->out().text());
  EXPECT_EQ(lines.size(), static_cast<size_t>(kLines));
  EXPECT_TRUE(process->out().text().ends_with("\n"));

  // The same lines as from a plain pipe.
  ProcessOptions plain = o;
  plain.nonBlockingOutput = false;
  plain.readerPause = 0ms;
  auto reference = start(plain);
  ASSERT_NE(reference, nullptr);
  ASSERT_TRUE(reference->wait(kLimit).has_value());
  EXPECT_EQ(process->out().text(), reference->out().text());
}

// No thread to be had (a process limit, as `podman run --pids-limit` sets): starting the
// metadata refresh fails, and the opening with it, with the system's reason in the opening's
// fatal line; order-lines' --connect reports the same.
TEST_F(FaultTest, NoThreadForTheMetadataRefreshIsAFatalOpeningLine) {
#ifdef OP_E2E_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtimes start tasks of their own, which the limit refuses";
#endif
  Broker broker;
  writeConfig(kVocabulary);
  // The limit applies to the unprivileged user the child becomes: it must reach the files.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  const std::string fatal =
      "创建Kafka生产者失败: start metadata refresh: resource temporarily unavailable";

  ProcessOptions producer = options(ORDER_PRODUCER_PATH, {}, {{"KAFKA_BROKERS", broker.address()}});
  producer.threadLimit = 1;
  Outcome r = run(producer);
  EXPECT_EQ(r.status, ExitStatus::exitedWith(1)) << r.stderrText;
  ASSERT_FALSE(r.messages.empty());
  EXPECT_EQ(r.messages.back(), fatal);
  EXPECT_EQ(r.messages.size(), 2u) << r.stderrText;

  ProcessOptions check = options(ORDER_LINES_PATH, {"--check", "--connect", "config.toml"},
                                 {{"KAFKA_BROKERS", broker.address()}});
  check.threadLimit = 1;
  auto process = start(check);
  ASSERT_NE(process, nullptr);
  auto status = process->wait(kLimit);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::exitedWith(1)) << process->err().text();
  EXPECT_EQ(splitLines(process->err().text()), std::vector<std::string>{fatal});
}

// order-lines' every mode with standard output on a full disk: exit status 1 and one line that
// says why; a reader that went away (EPIPE) is no failure.
TEST_F(FaultTest, OrderLinesReportsAFailedWriteInEveryMode) {
  writeConfig(kVocabulary);
  const std::vector<std::vector<std::string>> modes = {
      {"--help"}, {"--version"}, {"--check", "config.toml"}, {"-n", "5", "config.toml"}};
  for (const auto& args : modes) {
    SCOPED_TRACE(args[0]);
    ProcessOptions full = options(ORDER_LINES_PATH, args, {});
    full.standardOutputPath = "/dev/full";
    auto process = start(full);
    ASSERT_NE(process, nullptr);
    auto status = process->wait(kLimit);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, ExitStatus::exitedWith(1));
    EXPECT_EQ(splitLines(process->err().text()),
              std::vector<std::string>{"order-lines: write: no space left on device"});

    // The reader is gone before the program writes: EPIPE, exit status 0, nothing said.
    std::string quoted;
    for (const std::string& arg : args)
      quoted += " '" + arg + "'";
    const std::string script =
        "{ sleep 0.3; \"$0\"" + quoted + " 2>err; echo $? >status; } | true; cat err status";
    ProcessOptions gone =
        options("/bin/bash", {"-c", script, ORDER_LINES_PATH}, {{"PATH", "/usr/bin:/bin"}});
    auto shell = start(gone);
    ASSERT_NE(shell, nullptr);
    ASSERT_EQ(shell->wait(kLimit), ExitStatus::exitedWith(0));
    EXPECT_EQ(shell->out().text(), "0\n");
  }
}

}  // namespace
}  // namespace op::e2e
