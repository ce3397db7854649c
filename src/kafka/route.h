#pragma once
// Route: how the sending thread reaches the leader of one partition, and what the next send to
// the partition does before its produce request. The last event on the route decides:
//
//   event                                   | pause first? | fetch the topic's metadata first?
//   ----------------------------------------+--------------+----------------------------------
//   none yet: the first send                | no           | only when the stored metadata
//                                           |              | shows no leader
//   success, or a code that is not retried  | no           | no: the same leader, no lookup
//   retriable failure, sends left           | yes          | yes (then the re-send)
//   last send failed (retry limit >= 1)     | no           | yes
//   failure with retry limit 0              | yes          | yes; and so for every partition
//                                           |              | that the same broker leads, even
//                                           |              | one never sent to (distrust())
//   failed leader lookup                    | yes          | yes
//   lookup guard open                       | yes          | yes
//   leader moved, or its broker retired     | nothing yet: the route keeps the old leader
//                                           | until a send to it fails (code 6, or "kafka:
//                                           | broker not connected"), a retriable failure
//
// A failure is retriable when its code is, or when the request failed as a whole. The pause is
// the retry backoff. Every lookup passes the partition's lookup guard; a refused one fails the
// send with "circuit breaker is open". "Led by the same broker": the route's leader, or, for a
// route without one, the leader that the stored metadata names.
// Not thread-safe: the sending thread owns every route.

#include <cstdint>
#include <memory>

#include "common/clock.h"
#include "kafka/breaker.h"

namespace op::kafka {

struct BrokerSlot;

class Route {
 public:
  // How a failed send ends, given how many sends the message had.
  enum class Failure {
    SendsLeft,  // the message is sent again
    LastSend,   // the last of retry limit + 1 sends (retry limit >= 1)
    NoResends,  // retry limit 0: the first send was the only one
  };
  // The failure of send number `sent` (0 for the first) under `retryMax`.
  static Failure failureAfter(int64_t sent, int64_t retryMax);

  // `clock` (for the lookup guard) must outlive the route.
  explicit Route(Clock& clock) : guard_(clock) {}

  // The leader to produce to at once; null: look it up first, as the next two say.
  std::shared_ptr<BrokerSlot> leader() const { return next_ == Next::Leader ? leader_ : nullptr; }
  // Whether the route would produce to `slot` at once.
  bool ledBy(const BrokerSlot& slot) const {
    return next_ == Next::Leader && leader_.get() == &slot;
  }
  // Before the lookup: pause for the retry backoff.
  bool pauseFirst() const { return next_ == Next::PauseThenFetch; }
  // The lookup fetches the topic's metadata, rather than reading the stored leader first.
  bool fetchFirst() const { return next_ == Next::Fetch || next_ == Next::PauseThenFetch; }
  // Whether the lookup guard lets a lookup through now (an expired open guard turns half-open).
  bool lookupAllowed() { return guard_.allow(); }

  // Events, as in the table.
  void found(std::shared_ptr<BrokerSlot> leader);  // a lookup succeeded
  void lookupFailed();                             // a lookup was made and failed
  void refused();                                  // the guard refused the lookup
  void sendFailed(Failure failure);
  // A send to this route's leader, for another partition, failed with retry limit 0.
  void distrust();

 private:
  enum class Next { StoredLeader, Leader, Fetch, PauseThenFetch };

  LookupGuard guard_;
  Next next_ = Next::StoredLeader;
  // Meaningful while next_ is Leader. Held, so that a leader that leaves the metadata stays a
  // valid (retired) slot until the route looks up another one.
  std::shared_ptr<BrokerSlot> leader_;
};

}  // namespace op::kafka
