#pragma once
// Helpers of the end-to-end suites: a temporary directory, a closed loopback port, the
// test-broker tool as a child process (TEST_BROKER_PATH is compiled in by each suite) and the
// log messages of a run without their time stamps.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "process_runner.h"
#include "support/closed_port.h"

namespace op::e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr auto kLimit = 30s;  // far above any expected run; only a hung process reaches it

// A vocabulary that gives lines: one category with two items and one score. A test puts its own
// [kafka] table in front when it needs one.
inline const std::string kVocabulary = R"([order]
scores = [90]
[[order.categories]]
name = "图书"
items = ["编程", "漫画"]
)";

// A fresh directory, removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "order-producer-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
  }

 private:
  fs::path path_;
};

using test_support::closedLoopbackAddress;

// One message as the test broker stored it.
struct Stored {
  std::string topic;
  int partition = -1;
  long long offset = -1;
  std::string key;       // "null" or hex
  std::string valueHex;  // hex
};

inline std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// The test-broker tool with one topic; its stored messages come from its standard output.
class Broker {
 public:
  explicit Broker(std::vector<std::string> args = {"--topic", "orders:3"}) {
    args.insert(args.begin(), {"--port", "0"});
    std::string error;
    ProcessOptions options;
    options.path = TEST_BROKER_PATH;
    options.args = args;
    process_ = RunningProcess::start(options, &error);
    if (!process_) {
      ADD_FAILURE() << "test-broker: " << error;
      return;
    }
    std::smatch match;
    const std::regex listening(R"(listening 127\.0\.0\.1:(\d+)\n)");
    bool up = process_->out().waitFor(
        [&](const std::string& text) { return std::regex_search(text, listening); }, 10s);
    std::string text = process_->out().text();
    if (!up || !std::regex_search(text, match, listening)) {
      ADD_FAILURE() << "test-broker did not start: " << text << process_->err().text();
      return;
    }
    address_ = "127.0.0.1:" + match[1].str();
  }
  ~Broker() {
    if (process_) {
      process_->signal(SIGTERM);
      process_->wait(10s);
    }
  }
  const std::string& address() const { return address_; }

  std::vector<Stored> stored() const { return parseStored(process_->out().text()); }
  // Why each connection that sent a malformed request was closed.
  std::vector<std::string> malformed() const {
    std::vector<std::string> reasons;
    for (const std::string& line : splitLines(process_->out().text())) {
      if (line.starts_with("malformed\t")) reasons.push_back(line.substr(10));
    }
    return reasons;
  }

  // Waits until at least `count` messages are stored; a malformed request ends the wait early.
  bool waitForStored(size_t count) const {
    process_->out().waitFor(
        [&](const std::string& text) {
          return parseStored(text).size() >= count || text.find("malformed\t") != text.npos;
        },
        kLimit);
    return parseStored(process_->out().text()).size() >= count;
  }

 private:
  static std::vector<Stored> parseStored(const std::string& text) {
    std::vector<Stored> messages;
    for (const std::string& line : splitLines(text)) {
      std::vector<std::string> f;
      size_t start = 0;
      for (;;) {
        size_t tab = line.find('\t', start);
        f.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      if (f.size() != 7 || f[0] != "stored") continue;
      messages.push_back({f[1], std::stoi(f[2]), std::stoll(f[3]), f[5], f[6]});
    }
    return messages;
  }
  std::unique_ptr<RunningProcess> process_;
  std::string address_;
};

// What a finished run left: the exit status and the log messages without their timestamps.
struct Outcome {
  ExitStatus status;
  std::string stderrText;
  std::vector<std::string> messages;
};

// Strips the 20-character prefix from every line, checking its shape. A line without the
// prefix continues the message before it (a message with line breaks inside).
inline std::vector<std::string> messagesOf(const std::string& text) {
  static const std::regex kTimestamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> messages;
  for (const std::string& line : splitLines(text)) {
    if (std::regex_search(line, kTimestamp)) {
      messages.push_back(line.substr(20));
    } else {
      EXPECT_FALSE(messages.empty()) << "first line without a timestamp: " << line;
      if (!messages.empty()) messages.back() += "\n" + line;
    }
  }
  return messages;
}

}  // namespace op::e2e
