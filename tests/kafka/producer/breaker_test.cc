/*
 * Steps a LookupGuard through its closed, open and half-open states on a fake clock, so 10 s
 * limits are tested to the nanosecond without waiting. Tests report outcomes through failed() and
 * succeeded(), then check state() and whether allow() admits a lookup.
 */
#include "kafka/breaker.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace op::kafka {
namespace {

using namespace std::chrono_literals;
using State = LookupGuard::State;

class LookupGuardTest : public ::testing::Test {
 protected:
  testing::FakeClock clock_;
  LookupGuard guard_{clock_};

  // Advances the clock between failures but not after the last, so the caller starts at the moment
  // of the last failure.
  void failTimes(int n, std::chrono::nanoseconds apart = 0ns) {
    for (int i = 0; i < n; ++i) {
      if (i > 0) clock_.advance(apart);
      ASSERT_TRUE(guard_.allow());
      guard_.failed();
    }
  }
};

TEST_F(LookupGuardTest, ThirdFailureWithinTheWindowOpens) {
  // Failures fall at 0, 10 and 20 s. They span 20 s yet open the guard, because each comes no more
  // than 10 s after the one before.
  failTimes(2, 10s);
  EXPECT_EQ(guard_.state(), State::Closed);
  clock_.advance(10s);  // exactly 10 s back still counts
  guard_.failed();
  EXPECT_EQ(guard_.state(), State::Open);
  EXPECT_FALSE(guard_.allow());
}

TEST_F(LookupGuardTest, FailuresMoreThanTheWindowApartNeverOpen) {
  failTimes(6, 10s + 1ms);
  EXPECT_EQ(guard_.state(), State::Closed);
}

TEST_F(LookupGuardTest, OldFailuresAreForgottenThenCountingRestarts) {
  failTimes(2);
  clock_.advance(11s);
  // The two failures at 0 s no longer count at 11 s, so these make two and the next one is the
  // third.
  failTimes(2);
  EXPECT_EQ(guard_.state(), State::Closed);
  guard_.failed();
  EXPECT_EQ(guard_.state(), State::Open);
}

TEST_F(LookupGuardTest, SuccessWhileClosedDoesNotResetTheCount) {
  failTimes(2);
  guard_.succeeded();
  guard_.failed();
  EXPECT_EQ(guard_.state(), State::Open);
}

TEST_F(LookupGuardTest, OpenForTenSecondsThenOneTrial) {
  failTimes(3);
  clock_.advance(10s - 1ns);
  EXPECT_FALSE(guard_.allow());
  // Reaches exactly 10 s after opening, where allow() admits the trial and the state becomes
  // half-open.
  clock_.advance(1ns);
  EXPECT_TRUE(guard_.allow());
  EXPECT_EQ(guard_.state(), State::HalfOpen);

  // A failed trial opens it again for another 10 s.
  guard_.failed();
  EXPECT_EQ(guard_.state(), State::Open);
  clock_.advance(9s);
  EXPECT_FALSE(guard_.allow());
  clock_.advance(1s);
  ASSERT_TRUE(guard_.allow());

  // A successful trial closes it with the count at zero: two more failures keep it closed.
  guard_.succeeded();
  EXPECT_EQ(guard_.state(), State::Closed);
  failTimes(2);
  EXPECT_EQ(guard_.state(), State::Closed);
}

}  // namespace
}  // namespace op::kafka
