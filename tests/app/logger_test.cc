/*
 * Checks the text the logger hands to its sink: a local-time prefix cut to the second, the
 * message, and a line feed at the end. Sink and clock are passed in as callables, so the tests
 * collect lines in a vector and move time by hand, except the threaded test, which runs on the
 * real clock.
 */
#include "app/logger.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/time_zone.h"

namespace op {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// Runs the test in a fixed time zone and restores the process's own afterwards.
class LoggerTest : public ::testing::Test {
 protected:
  // 2026-12-31 23:59:58.900 in Shanghai (UTC+8) is 15:59:58.900 UTC.
  static system_clock::time_point lateEvening() {
    return system_clock::from_time_t(1798732798) + 900ms;
  }

 private:
  test::ScopedTimeZone zone_{"CST-8"};  // UTC+8, POSIX form: needs no time zone database
};

TEST_F(LoggerTest, PrefixIsLocalTimeTruncatedToTheSecond) {
  EXPECT_EQ(Logger::timestamp(lateEvening()), "2026/12/31 23:59:58 ");
  // 58.900 + 0.100 lands exactly on second 59, and 58.900 + 1.100 on midnight, which changes the
  // year too.
  EXPECT_EQ(Logger::timestamp(lateEvening() + 100ms), "2026/12/31 23:59:59 ");
  EXPECT_EQ(Logger::timestamp(lateEvening() + 1100ms), "2027/01/01 00:00:00 ");
  // Before 1970 the truncation still goes down, not towards zero.
  EXPECT_EQ(Logger::timestamp(system_clock::from_time_t(-1) + 500ms), "1970/01/01 07:59:59 ");
}

TEST_F(LoggerTest, OneSinkCallPerLineAndLineFeedOnlyWhenMissing) {
  std::vector<std::string> calls;
  auto now = lateEvening();
  // The clock lambda holds `now` by reference, so adding to `now` later moves the logger's time.
  Logger log([&](std::string_view line) { calls.emplace_back(line); }, [&] { return now; });

  log.log("hello");
  log.log("ends with a line feed\n");
  log.log("two\nlines\n");
  log.log("");
  log.log({"a", "", "b\t", "c"});
  now += 1200ms;  // the cached prefix must follow the clock into the next second
  log.log("later");

  EXPECT_EQ(calls, (std::vector<std::string>{
                       "2026/12/31 23:59:58 hello\n",
                       "2026/12/31 23:59:58 ends with a line feed\n",
                       "2026/12/31 23:59:58 two\nlines\n",
                       "2026/12/31 23:59:58 \n",
                       "2026/12/31 23:59:58 ab\tc\n",
                       "2027/01/01 00:00:00 later\n",
                   }));
}

TEST_F(LoggerTest, ConcurrentLinesNeverInterleave) {
  std::vector<std::string> calls;
  // The vector is filled without a lock here: the test relies on the logger making one sink call
  // at a time.
  Logger log([&](std::string_view line) { calls.emplace_back(line); },
             [] { return system_clock::now(); });
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      std::string message(50, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        if (i % 2 == 0) {
          log.log(message);
        } else {
          log.log({message.substr(0, 20), message.substr(20)});
        }
      }
    });
  }
  for (auto& thread : threads)
    thread.join();

  ASSERT_EQ(calls.size(), size_t{kThreads * kLines});
  // The message must be 50 equal letters: the group takes the first and \1{49} the other 49, so a
  // piece of another thread's text inside it breaks the match.
  const std::regex shape(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([a-h])\1{49}\n)");
  for (const std::string& line : calls)
    ASSERT_TRUE(std::regex_match(line, shape)) << line;
}

}  // namespace
}  // namespace op
