#include "common/clock.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace op {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

std::atomic<int> gInterruptions{0};
extern "C" void countInterruption(int) {
  gInterruptions.fetch_add(1);
}

TEST(SleepFor, ZeroAndNegativeReturnAtOnce) {
  auto start = Steady::now();
  sleepFor(0ns);
  sleepFor(-1s);
  sleepFor(std::chrono::nanoseconds::min());
  // Far below either of the pauses that a wrong sign handling would take.
  EXPECT_LT(Steady::now() - start, 500ms);
}

TEST(SleepFor, SleepsOnAfterSignalsToTheFullDuration) {
  // A handler without SA_RESTART makes clock_nanosleep return EINTR.
  struct sigaction action {
  }, saved{};
  action.sa_handler = countInterruption;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, &saved);
  gInterruptions = 0;

  pthread_t sleeper = pthread_self();
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::atomic<int> sentDuringPause{0};
  std::thread interrupter([&] {
    while (!started.load())
      std::this_thread::yield();
    while (!finished.load()) {
      pthread_kill(sleeper, SIGUSR1);
      sentDuringPause.fetch_add(1);
      std::this_thread::sleep_for(20ms);
    }
  });
  auto start = Steady::now();
  started = true;
  sleepFor(300ms);
  auto elapsed = Steady::now() - start;
  finished = true;
  interrupter.join();
  sigaction(SIGUSR1, &saved, nullptr);

  EXPECT_GE(elapsed, 300ms);
  // Each signal interrupts the sleep. The handler count is only a floor: ThreadSanitizer runs
  // handlers late and folds pending ones into one, so it may see a single call.
  EXPECT_GE(sentDuringPause.load(), 5);
  EXPECT_GE(gInterruptions.load(), 1);
}

}  // namespace
}  // namespace op
