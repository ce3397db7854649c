#include "app/termination_watch.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <thread>

namespace op {
namespace {

sighandler_t currentHandler(int signal) {
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  return action.sa_handler;
}

// Sets a disposition for the test and puts the one found back afterwards.
class Disposition {
 public:
  Disposition(int signal, sighandler_t handler) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, &saved_);
  }
  ~Disposition() { sigaction(signal_, &saved_, nullptr); }

 private:
  int signal_;
  struct sigaction saved_ {};
};

TEST(TerminationWatch, FirstSignalMarksDoneAndLaterOnesAreDropped) {
  for (int signal : {SIGINT, SIGTERM}) {
    Disposition inherited(signal, SIG_DFL);
    TerminationWatch watch;
    EXPECT_FALSE(watch.done());
    raise(signal);  // with the default disposition this would end the process
    EXPECT_TRUE(watch.done());
    raise(SIGINT);
    raise(SIGTERM);
    EXPECT_TRUE(watch.done());
    watch.stop();
    EXPECT_EQ(currentHandler(signal), SIG_DFL);
  }
}

TEST(TerminationWatch, SignalFromAnotherThreadIsSeen) {
  Disposition inherited(SIGTERM, SIG_DFL);
  TerminationWatch watch;
  // The handler runs on the thread that takes the signal; the flag it sets is seen by the loop's
  // thread. The signal is aimed at the sender itself, so that it cannot land on a thread of the
  // sanitizer runtimes, which would hold it back.
  std::thread sender([] { pthread_kill(pthread_self(), SIGTERM); });
  sender.join();
  EXPECT_TRUE(watch.done());
}

TEST(TerminationWatch, RestoresInheritedIgnoreAndCapturesMeanwhile) {
  Disposition ignoreInt(SIGINT, SIG_IGN);
  Disposition defaultTerm(SIGTERM, SIG_DFL);
  {
    TerminationWatch watch;
    EXPECT_NE(currentHandler(SIGINT), SIG_IGN);
    raise(SIGINT);
    EXPECT_TRUE(watch.done());
  }  // the destructor releases
  EXPECT_EQ(currentHandler(SIGINT), SIG_IGN);
  EXPECT_EQ(currentHandler(SIGTERM), SIG_DFL);
}

TEST(TerminationWatch, NewWatchStartsNotDoneAndStopIsIdempotent) {
  Disposition inherited(SIGTERM, SIG_DFL);
  {
    TerminationWatch first;
    raise(SIGTERM);
    EXPECT_TRUE(first.done());
  }
  TerminationWatch second;
  EXPECT_FALSE(second.done());
  second.stop();
  second.stop();
  EXPECT_EQ(currentHandler(SIGTERM), SIG_DFL);
}

TEST(TerminationWatchDeathTest, AfterStopTheDefaultEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGTERM, &dfl, nullptr);
        TerminationWatch watch;
        raise(SIGTERM);
        if (!watch.done()) _exit(3);
        watch.stop();
        raise(SIGTERM);
        _exit(4);  // not reached
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace op
