/*
 * Drives runSendLoop with a producer that plays back scripted results, a logger that collects its
 * lines in a vector, and hooks that stand in for the termination check and the wait. No broker is
 * contacted and no real time is spent pausing. The lambda behind terminationRequested counts its
 * calls and so decides how many passes run, and the script must hold a result for each of them.
 * Afterwards the tests compare what the producer was sent with what was logged.
 */
#include "app/send_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "common/random_source.h"

namespace op {
namespace {

using namespace std::chrono_literals;

// Answers each send with the next scripted result and records what it was given.
class ScriptedProducer : public kafka::kafkaProducer {
 public:
  explicit ScriptedProducer(std::deque<Result<kafka::Delivered>> script)
      : script_(std::move(script)) {}

  // Calling this with the script used up is undefined, because front() needs a non-empty deque;
  // the termination hook must end the loop first.
  Result<kafka::Delivered> send(std::string_view topic, std::string_view value) override {
    sent.emplace_back(std::string(topic), std::string(value));
    // Copied out before pop_front() destroys the element.
    Result<kafka::Delivered> result = script_.front();
    script_.pop_front();
    return result;
  }
  Result<void> close() override {
    ++closes;
    return {};
  }

  std::vector<std::pair<std::string, std::string>> sent;
  int closes = 0;

 private:
  std::deque<Result<kafka::Delivered>> script_;
};

// One category, item, score and flag leave those four fields no choice, so the tests can predict
// them without seeding the random source.
config oneLineVocabulary() {
  config cfg;
  cfg.Order.Categories = {{"图书", {"编程"}}};
  cfg.Order.Scores = {90};
  cfg.Order.Valids = {"Y"};
  return cfg;
}

TEST(RunSendLoop, LogsEachOutcomePausesAndStopsAtTheTopOfAPass) {
  config cfg = oneLineVocabulary();
  runSettings settings;
  settings.topic = "orders";
  settings.sendInterval = 1500ms;

  ScriptedProducer producer(
      {kafka::Delivered{2, 41},
       std::unexpected(Error{ErrorKind::Network, 0, "dial tcp: connection refused"}),
       kafka::Delivered{0, 9223372036854775807}});

  std::vector<std::string> lines;
  // substr(20) cuts the first 20 characters, so the expectations don't depend on the clock; it
  // would throw on a shorter line.
  Logger log([&](std::string_view line) { lines.emplace_back(line.substr(20)); },
             [] { return std::chrono::system_clock::now(); });
  int checks = 0;
  std::vector<std::chrono::nanoseconds> pauses;
  // Checks 1 to 3 return false and the fourth returns true, which gives exactly three sends for
  // the three scripted results.
  SendLoopHooks hooks{
      .terminationRequested = [&] { return ++checks > 3; },
      .pause = [&](std::chrono::nanoseconds d) { pauses.push_back(d); },
  };
  runSendLoop(cfg, settings, producer, log, hooks);

  ASSERT_EQ(producer.sent.size(), 3u);
  const std::string& first = producer.sent[0].second;
  EXPECT_EQ(producer.sent[0].first, "orders");
  // Only the quantity and the date vary in this vocabulary.
  EXPECT_TRUE(first.starts_with("图书\t编程\t")) << first;
  EXPECT_TRUE(first.ends_with("\t90\tY")) << first;

  // Three outcomes plus the closing notice.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "发送成功: 分区=2, 偏移量=41, 数据=" + first + "\n");
  EXPECT_EQ(lines[1], "发送失败: topic=orders, 数据=" + producer.sent[1].second +
                          ", 错误=dial tcp: connection refused\n");
  EXPECT_EQ(lines[2],
            "发送成功: 分区=0, 偏移量=9223372036854775807, 数据=" + producer.sent[2].second + "\n");
  EXPECT_EQ(lines[3], "接收到终止信号，关闭生产者...\n");
  // Three pauses for three sends: the failed send is followed by the same pause as the others.
  EXPECT_EQ(pauses, std::vector<std::chrono::nanoseconds>(3, 1500ms));
  EXPECT_EQ(producer.closes, 0);  // closing is the caller's
}

TEST(RunSendLoop, TerminationBeforeTheFirstPassSendsNothing) {
  config cfg = oneLineVocabulary();
  runSettings settings;
  settings.topic = "t";
  ScriptedProducer producer({});
  std::vector<std::string> lines;
  Logger log([&](std::string_view line) { lines.emplace_back(line.substr(20)); },
             [] { return std::chrono::system_clock::now(); });
  runSendLoop(cfg, settings, producer, log,
              {.terminationRequested = [] { return true; },
               .pause = [](std::chrono::nanoseconds) { FAIL() << "no pause expected"; }});
  EXPECT_TRUE(producer.sent.empty());
  EXPECT_EQ(lines, std::vector<std::string>{"接收到终止信号，关闭生产者...\n"});
}

TEST(RunSendLoop, LineBytesReachTheLogUnchanged) {
  config cfg;
  // Scores stays empty here, and one send is expected all the same.
  cfg.Order.Categories = {{"a\tb", {"line\nbreak"}}};
  cfg.Order.Valids = {""};
  runSettings settings;
  settings.topic = "t\tx";
  ScriptedProducer producer({std::unexpected(Error{ErrorKind::Refused, 0, "e"})});
  std::vector<std::string> lines;
  Logger log([&](std::string_view line) { lines.emplace_back(line.substr(20)); },
             [] { return std::chrono::system_clock::now(); });
  int checks = 0;
  runSendLoop(cfg, settings, producer, log,
              {.terminationRequested = [&] { return ++checks > 1; },
               .pause = [](std::chrono::nanoseconds) {}});
  ASSERT_EQ(producer.sent.size(), 1u);
  EXPECT_TRUE(producer.sent[0].second.starts_with("a\tb\tline\nbreak\t"));
  EXPECT_EQ(lines[0], "发送失败: topic=t\tx, 数据=" + producer.sent[0].second + ", 错误=e\n");
}

}  // namespace
}  // namespace op
