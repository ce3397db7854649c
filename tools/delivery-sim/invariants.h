#pragma once
// The invariants that every schedule must keep, checked on its Trace after every send and at
// close. Each check names its number; the texts say what was seen.
//   1. Storage: a success's (partition, offset) holds exactly its value and comes from the
//      answer the producer read last; no two successes share one; every stored message is a
//      success's or was stored by a request whose answer the schedule then broke.
//   2. Re-sends: at most retry limit + 1 produce requests per message, all to one partition,
//      each re-send preceded by the backoff pause and then a metadata fetch of the topic.
//   3. Retry limit 0: after a send failed on a retriable code or a whole-request failure, the
//      next message to any partition that the broker leads (in use, or by the stored metadata)
//      pauses for the backoff and fetches the topic's metadata before it reaches that broker.
//   4. Lookup guards: the topic's guard refuses ("circuit breaker is open") exactly while it
//      must: opened by the third failed lookup within 10 s, refusing for 10 s, then one trial.
//   5. Time: each send returns within the bound its settings allow (formula in invariants.cc).
//   6. Close: afterwards no connection is open, no timer registered, no thread but the caller's.
//   7. Connections: a failure a send reports from the network is one that this send met; a
//      connection whose read or write failed is closed before the call returns.
// Not thread-safe.

#include <optional>
#include <string>
#include <vector>

#include "delivery-sim/schedule.h"
#include "delivery-sim/trace.h"
#include "test-broker/test_broker.h"

namespace op::sim {

struct Violation {
  int invariant = 0;
  std::string what;
};

class Checker {
 public:
  Checker(const Shape& shape, const Trace& trace) : shape_(shape), trace_(trace) {}

  // After the send that Trace::sends ends with.
  std::optional<Violation> afterSend();
  // After a call of the producer (open, send, refresh, close) ended at event `end`: every
  // connection that failed in [begin, end] was closed.
  std::optional<Violation> afterCall(size_t begin, size_t end);
  // After close() returned: `stored` is the cluster's store; the counts are what is left
  // (`threads`: threads started since the schedule began).
  std::optional<Violation> atClose(const std::vector<test::StoredMessage>& stored,
                                   size_t openConnections, size_t timers, size_t threads);

 private:
  // The produce requests of a send: (event index, request).
  using Produced = std::vector<std::pair<size_t, const RequestRecord*>>;
  Produced producedBy(const SendRecord& s) const;
  // The checks of afterSend, each by the number of its invariant above.
  std::optional<Violation> outcome(const SendRecord& s, const Produced& produced) const;
  std::optional<Violation> resends(const SendRecord& s, const Produced& produced) const;
  std::optional<Violation> trust(const SendRecord& s, const Produced& produced);
  std::optional<Violation> guards(const SendRecord& s);
  std::optional<Violation> timeBound(const SendRecord& s) const;
  std::optional<Violation> metNetworkFailure(const SendRecord& s) const;
  // Null when events [from, to) hold the retry backoff pause and after it a metadata request
  // for the topic; else what is missing.
  const char* pauseThenFetch(size_t from, size_t to) const;
  // Folds the metadata answers read before event `until` into knowsWritable_.
  void foldAnswers(size_t until);
  // The outcome of the topic lookup's fetch that starts at event `from` of send `s`: whether
  // it succeeded, and the event after its last pass.
  bool topicFetch(const SendRecord& s, size_t& at);

  const Shape& shape_;
  const Trace& trace_;
  // Invariant 3: per partition, the brokers whose next message must pause and fetch first; the
  // leader in use (-1: none, the next send looks it up); the leader the stored metadata names
  // (-1: none), from the answers folded so far.
  std::vector<std::vector<int32_t>> owed_;
  std::vector<int32_t> inUse_;
  std::vector<int32_t> storedLeader_;
  // Invariant 4: the model of the topic's guard.
  struct Guard {
    enum class State { Closed, Open, HalfOpen } state = State::Closed;
    int failures = 0;
    Nanos lastFailure{0}, openedAt{0};
  } guard_;
  // Whether the producer knows a writable partition of the topic (from the answers it read).
  bool knowsWritable_ = false;
  size_t answersSeen_ = 0;  // requests whose answers were folded into knowsWritable_
};

}  // namespace op::sim
