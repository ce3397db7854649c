// The route's table: after each sequence of events, what the next send does first.
#include "kafka/route.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kafka/cluster.h"
#include "support/fake_clock.h"

namespace op::kafka {
namespace {

using Failure = Route::Failure;

// A limit of 0 is a kind of its own: (0, 0) gives NoResends, while a count that has reached a
// limit above 0, as in (3, 3), gives LastSend. Below the limit, as in (1, 3), sends are left.
TEST(RouteTest, FailureKindFollowsTheSendsLeft) {
  EXPECT_EQ(Route::failureAfter(0, 0), Failure::NoResends);
  EXPECT_EQ(Route::failureAfter(0, 1), Failure::SendsLeft);
  EXPECT_EQ(Route::failureAfter(1, 1), Failure::LastSend);
  EXPECT_EQ(Route::failureAfter(1, 3), Failure::SendsLeft);
  EXPECT_EQ(Route::failureAfter(3, 3), Failure::LastSend);
}

// A leader's connection; never opened.
BrokerSlot& leaderSlot() {
  // Static, so that each call returns the same object and the address that a route was given can
  // be compared later.
  static BrokerSlot slot(1, "127.0.0.1:1", BrokerOptions{});
  return slot;
}

TEST(RouteTest, NextSendAfterEachEvent) {
  using Event = std::function<void(Route&)>;
  const Event found = [](Route& r) { r.found(leaderSlot()); };
  struct Case {
    const char* what;
    // Applied in order to a new route; an empty list checks the state a route starts in.
    std::vector<Event> events;
    bool leader;  // produces to the found leader at once
    bool pause;
    bool fetch;
  };
  // LastSend is the one failure here that asks for a fetch without a pause. A lookup that fails
  // after it brings the pause back, and a found leader clears both.
  const Case cases[] = {
      {"first send", {}, false, false, false},
      {"success", {found}, true, false, false},
      {"retriable failure, sends left",
       {found, [](Route& r) { r.sendFailed(Failure::SendsLeft); }},
       false,
       true,
       true},
      {"last send failed",
       {found, [](Route& r) { r.sendFailed(Failure::LastSend); }},
       false,
       false,
       true},
      {"failure with retry limit 0",
       {found, [](Route& r) { r.sendFailed(Failure::NoResends); }},
       false,
       true,
       true},
      {"another partition of the leader failed with retry limit 0",
       {found, [](Route& r) { r.distrust(); }},
       false,
       true,
       true},
      {"never sent to, its stored leader failed with retry limit 0",
       {[](Route& r) { r.distrust(); }},
       false,
       true,
       true},
      {"failed leader lookup", {[](Route& r) { r.lookupFailed(); }}, false, true, true},
      {"guard open", {[](Route& r) { r.refused(); }}, false, true, true},
      {"a lookup succeeds after failures",
       {[](Route& r) { r.lookupFailed(); }, found},
       true,
       false,
       false},
      {"last send failed, then the fetch fails",
       {found, [](Route& r) { r.sendFailed(Failure::LastSend); },
        [](Route& r) { r.lookupFailed(); }},
       false,
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both are new for each row, so no failure carries over to the next. The clock comes first
    // because the route is built on it.
    testing::FakeClock clock;
    Route route(clock);
    for (const Event& e : c.events)
      e(route);
    EXPECT_EQ(route.leader(), c.leader ? &leaderSlot() : nullptr);
    EXPECT_EQ(route.pauseFirst(), c.pause);
    EXPECT_EQ(route.fetchFirst(), c.fetch);
  }
}

// The guard counts the lookups that were made and failed, not the ones it refused, and a found
// leader closes it again.
TEST(RouteTest, LookupGuardCountsFailedLookups) {
  testing::FakeClock clock;
  Route route(clock);
  // The check before each failure shows that the guard stays closed until the count reaches
  // kThreshold.
  for (int i = 0; i < LookupGuard::kThreshold; ++i) {
    ASSERT_TRUE(route.lookupAllowed());
    route.lookupFailed();
  }
  EXPECT_FALSE(route.lookupAllowed());
  route.refused();
  // Advancing by exactly kOpenFor is enough to let a lookup through again.
  clock.advance(LookupGuard::kOpenFor);
  ASSERT_TRUE(route.lookupAllowed());  // half-open
  route.found(leaderSlot());
  // One failure short of the threshold. The lookup after the loop is allowed because found cleared
  // the earlier count.
  for (int i = 0; i < LookupGuard::kThreshold - 1; ++i) {
    ASSERT_TRUE(route.lookupAllowed());
    route.lookupFailed();
  }
  EXPECT_TRUE(route.lookupAllowed());
}

}  // namespace
}  // namespace op::kafka
