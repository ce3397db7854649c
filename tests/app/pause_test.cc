/*
 * Checks that pauseFor returns at once for zero or negative durations and sleeps its full time
 * although a second thread keeps interrupting it with signals.
 */
#include "app/pause.h"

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

TEST(PauseFor, ZeroAndNegativeReturnAtOnce) {
  auto start = Steady::now();
  pauseFor(0ns);
  pauseFor(-1s);
  pauseFor(std::chrono::nanoseconds::min());
  // Far below either of the pauses that a wrong sign handling would take.
  EXPECT_LT(Steady::now() - start, 500ms);
}

TEST(PauseFor, SleepsOnAfterSignalsToTheFullDuration) {
  // A handler without SA_RESTART makes clock_nanosleep return EINTR.
  struct sigaction action {
  }, saved{};
  action.sa_handler = countInterruption;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, &saved);
  gInterruptions = 0;

  pthread_t sleeper = pthread_self();
  std::atomic<bool> finished{false};
  std::thread interrupter([&] {
    while (!finished.load()) {
      pthread_kill(sleeper, SIGUSR1);
      std::this_thread::sleep_for(20ms);
    }
  });
  auto start = Steady::now();
  pauseFor(300ms);
  auto elapsed = Steady::now() - start;
  finished = true;
  interrupter.join();
  // Restored only after the join: with the default action back, a late SIGUSR1 would end the
  // process.
  sigaction(SIGUSR1, &saved, nullptr);

  EXPECT_GE(elapsed, 300ms);
  // At one signal per 20 ms about 15 fit into 300 ms; asking for 2 leaves room for a slow machine.
  EXPECT_GE(gInterruptions.load(), 2);
}

}  // namespace
}  // namespace op
