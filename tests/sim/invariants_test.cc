// The invariant checks against small hand-made traces: each case breaks one invariant in the
// fewest steps (or keeps them all), so a check that stops firing, or fires on a sound trace,
// shows here before a long run would hide it.

#include "delivery-sim/invariants.h"

#include <gtest/gtest.h>

#include <functional>

namespace op::sim {
namespace {

using namespace std::chrono_literals;

constexpr int16_t kProduce = 0, kMetadata = 3;

// Builds a trace the way the simulated cluster and the run do, one step at a time.
class Steps {
 public:
  explicit Steps(Shape& shape) : shape_(shape), checker_(shape, trace_) {}

  // Moves the time without leaving an event, unlike sleep(), so a pause meant to count as one in
  // the trace has to go through sleep().
  void wait(Nanos d) { trace_.now += d; }
  void sleep(Nanos d) {
    trace_.add(Event::Kind::Sleep).duration = d;
    trace_.now += d;
  }
  // Opens a send, which end() or fail() must finish. Values count from zero: the first send
  // carries "m0", the second "m1".
  void begin() {
    trace_.origin = Origin::Send;
    SendRecord& s = trace_.sends.emplace_back();
    s.value = "m" + std::to_string(trace_.sends.size() - 1);
    // Taken before the SendBegin event is added, so it is the index of that very event.
    s.begin = trace_.events.size();
    s.beginAt = trace_.now;
    trace_.currentSend = static_cast<int>(trace_.sends.size()) - 1;
    trace_.add(Event::Kind::SendBegin).text = s.value;
  }
  // A produce request of the current send; `stored` -1: nothing stored. Returns its index.
  int produce(int32_t broker, int32_t partition, bool delivered, int16_t code, int64_t stored,
              Fault fault = Fault::None) {
    RequestRecord r;
    r.send = trace_.currentSend;
    // The broker's number doubles as the connection's, so readFailed(1, ...) and closed(1) speak
    // of the connection that produce(1, ...) used.
    r.conn = broker;
    r.broker = broker;
    r.apiKey = kProduce;
    r.partition = partition;
    r.value = trace_.sends.back().value;
    r.storedOffset = stored;
    r.answeredCode = code;
    r.decision.fault = fault;
    r.writtenAt = trace_.now;
    r.delivered = delivered;
    // Depends on the offset alone, not on `delivered`: a message can be stored although its answer
    // is lost. Storing adds it to what close() hands to the checker.
    if (stored >= 0) store_.push_back({kTopic, partition, stored, -1, 1, std::nullopt, r.value});
    return add(std::move(r));
  }
  // A metadata request of the topic (or of all topics), answered with these leaders per
  // partition (-1: none) or not answered.
  void metadata(bool answered, std::vector<int32_t> leaders = {}, bool allTopics = false) {
    RequestRecord r;
    r.send = trace_.currentSend;
    r.apiKey = kMetadata;
    // An unset topic is what marks the request for all topics.
    if (!allTopics) r.topic = kTopic;
    r.delivered = answered;
    if (answered) {
      kafka::wire::MetadataResponse a;
      for (int32_t b = 1; b <= shape_.brokers; ++b) {
        kafka::wire::MetadataBroker broker;
        broker.nodeId = b;
        broker.host = "127.0.0.1";
        // Broker 1 gets port 9091, the one in the read errors of the cases below.
        broker.port = 9090 + b;
        a.brokers.push_back(broker);
      }
      kafka::wire::MetadataTopic t;
      t.name = kTopic;
      // The position in `leaders` is the partition number: {1, 1} gives partitions 0 and 1, both
      // led by broker 1. An empty list still names the topic, but with no partitions.
      for (size_t p = 0; p < leaders.size(); ++p) {
        kafka::wire::MetadataPartition part;
        part.partition = static_cast<int32_t>(p);
        part.leader = leaders[p];
        t.partitions.push_back(part);
      }
      a.topics.push_back(t);
      r.answer = a;
    }
    add(std::move(r));
  }
  void readFailed(int conn, std::string text) {
    Event& e = trace_.add(Event::Kind::ReadFailed);
    e.conn = conn;
    e.text = std::move(text);
  }
  void closed(int conn) { trace_.add(Event::Kind::ConnClosed).conn = conn; }
  std::optional<Violation> end(int32_t partition, int64_t offset) {
    return finish(partition, offset, std::nullopt);
  }
  std::optional<Violation> fail(std::string text) { return finish(-1, -1, std::move(text)); }
  // The counts are what is still left at close; a case passes a nonzero one to break the rule on
  // leftovers.
  std::optional<Violation> close(size_t open = 0, size_t timers = 0, size_t threads = 0) {
    return checker_.atClose(store_, open, timers, threads);
  }

 private:
  int add(RequestRecord r) {
    // Read before the record is moved from.
    const bool delivered = r.delivered;
    const int index = static_cast<int>(trace_.requests.size());
    trace_.requests.push_back(std::move(r));
    trace_.add(Event::Kind::Request).request = index;
    // Both events carry the same index, which ties the answer to its request. An unanswered
    // request has the first event only.
    if (delivered) trace_.add(Event::Kind::Answer).request = index;
    return index;
  }
  // Common end of end() and fail(): completes the newest send and has the checker look at it at
  // once, so a violation surfaces at the send that caused it.
  std::optional<Violation> finish(int32_t partition, int64_t offset,
                                  std::optional<std::string> error) {
    SendRecord& s = trace_.sends.back();
    s.partition = partition;
    s.offset = offset;
    s.error = std::move(error);
    trace_.add(Event::Kind::SendEnd);
    // The index of the SendEnd event just added, so begin and end both lie inside the send's
    // range.
    s.end = trace_.events.size() - 1;
    s.endAt = trace_.now;
    return checker_.afterSend();
  }

  Shape& shape_;
  // Must stay above checker_: members are initialised in the order of declaration, and the checker
  // is built on the trace. It sees later steps through it, as afterSend() takes no argument.
  Trace trace_;
  Checker checker_;
  std::vector<test::StoredMessage> store_;
};

// Every send of a case must pass except, when `invariant` is set, the last step, which must
// fail that invariant.
struct Case {
  const char* name;
  int retryMax;
  int invariant;  // 0: the trace keeps every invariant
  // Returns the first violation found. A case with several checks returns early on one, so an
  // unexpected violation in an early send is reported and not passed over.
  std::function<std::optional<Violation>(Steps&)> run;
};

const std::string kCode6 =
    "kafka server: Tried to send a message to a replica that is not the leader for some partition. "
    "Your metadata is out of date.";
const std::string kUnknownTopic =
    "kafka server: Request was for a topic or partition that does not exist on this broker";

// The opening's answer: partitions 0 and 1, both led by broker 1.
void opened(Steps& s) {
  s.metadata(true, {1, 1}, true);
}

// After opening, the first message goes to partition 0 and is answered with code 6.
void notLeader(Steps& s) {
  opened(s);
  s.begin();
  s.produce(1, 0, true, 6, -1);
}

const Case kCases[] = {
    {"a success, a re-send after the pause and a fetch, close", 1, 0,
     [](Steps& s) {
       notLeader(s);
       // The same length as the RetryBackoff that the test sets.
       s.sleep(100ms);
       s.metadata(true, {1, 1});
       s.produce(1, 0, true, 0, 0);
       if (auto v = s.end(0, 0)) return v;
       return s.close();
     }},
    {"a success reported at another offset than the one stored", 1, 1,
     [](Steps& s) {
       opened(s);
       s.begin();
       s.produce(1, 0, true, 0, 0);
       // The store has the message at offset 0, the send reports 1.
       return s.end(0, 1);
     }},
    {"an acknowledged message reported as failed", 1, 1,
     [](Steps& s) {
       opened(s);
       s.begin();
       s.produce(1, 0, true, 0, 0);
       return s.fail(kCode6);
     }},
    {"a message stored without a success or a broken answer", 1, 1,
     [](Steps& s) {
       opened(s);
       s.begin();
       s.produce(1, 0, false, 0, 0);  // stored, the answer lost, yet no fault drawn
       s.readFailed(1, "read tcp 127.0.0.1:9091: i/o timeout");
       // Without this the failed connection would still be open when the send returns, which is
       // the breach of another case.
       s.closed(1);
       if (auto v = s.fail("read tcp 127.0.0.1:9091: i/o timeout")) return v;
       return s.close();
     }},
    {"a re-send with retry limit 0", 0, 2,
     [](Steps& s) {
       // The same steps as in the sound first case; only the retry limit differs, 0 instead of 1.
       notLeader(s);
       s.sleep(100ms);
       s.metadata(true, {1, 1});
       s.produce(1, 0, true, 0, 0);
       return s.end(0, 0);
     }},
    {"a re-send without a fetch after the pause", 1, 2,
     [](Steps& s) {
       notLeader(s);
       s.sleep(100ms);
       s.produce(1, 0, true, 0, 0);
       return s.end(0, 0);
     }},
    {"a re-send to another partition", 1, 2,
     [](Steps& s) {
       notLeader(s);
       s.sleep(100ms);
       s.metadata(true, {1, 1});
       s.produce(1, 1, true, 0, 0);
       return s.end(1, 0);
     }},
    {"retry limit 0: a partition not sent to yet goes straight to the failed broker", 0, 3,
     [](Steps& s) {
       notLeader(s);
       if (auto v = s.fail(kCode6)) return v;
       s.begin();
       // The second message goes to partition 1, but broker 1 leads that one too and has just
       // failed, with neither a pause nor a fetch in between.
       s.produce(1, 1, true, 0, 0);
       return s.end(1, 0);
     }},
    {"retry limit 0: the same after the pause and a fetch", 0, 0,
     [](Steps& s) {
       notLeader(s);
       if (auto v = s.fail(kCode6)) return v;
       s.begin();
       s.sleep(100ms);
       s.metadata(true, {1, 1});
       s.produce(1, 1, true, 0, 0);
       return s.end(1, 0);
     }},
    {"the topic's guard lets a send through after three failed lookups within 10 s", 1, 4,
     [](Steps& s) {
       s.metadata(true, {}, true);  // the opening finds no partition
       // Each send makes four lookups with three pauses of 250 ms, then 9 s pass. Counted from the
       // start, the failures come at 0.75, 10.5 and 20.25 s and the fourth send begins at 29.25 s,
       // so no gap reaches 10 s.
       for (int i = 0; i < 3; ++i) {
         s.begin();
         for (int pass = 0; pass < 4; ++pass) {
           if (pass > 0) s.sleep(250ms);
           s.metadata(true, {});
         }
         if (auto v = s.fail(kUnknownTopic)) return v;
         s.wait(9s);
       }
       s.begin();
       // The lookup would now succeed; the breach is that the send gets as far as asking.
       s.metadata(true, {1, 1});
       s.produce(1, 0, true, 0, 0);
       return s.end(0, 0);
     }},
    {"a send longer than its bound", 0, 5,
     [](Steps& s) {
       opened(s);
       s.begin();
       // The hour passes inside the send, between its begin and its request; all else about it is
       // sound.
       s.wait(1h);
       s.produce(1, 0, true, 0, 0);
       return s.end(0, 0);
     }},
    {"a connection left open at close", 1, 6, [](Steps& s) { return s.close(1); }},
    {"a thread left running at close", 1, 6, [](Steps& s) { return s.close(0, 0, 1); }},
    {"a connection whose read failed still open when the send returns", 1, 7,
     [](Steps& s) {
       opened(s);
       s.begin();
       // The drawn fault accounts for the failure, so the missing closed() is all that is wrong.
       s.produce(1, 0, false, 0, -1, Fault::CloseBefore);
       s.readFailed(1, "read tcp 127.0.0.1:9091: EOF");
       return s.fail("read tcp 127.0.0.1:9091: EOF");
     }},
    {"a network failure that the send did not meet", 1, 7,
     [](Steps& s) {
       opened(s);
       s.begin();
       // The error speaks of a read, yet the trace has no request and no failed read in this send.
       return s.fail("read tcp 127.0.0.1:9091: EOF");
     }},
};

class CheckerTest : public ::testing::TestWithParam<Case> {};

TEST_P(CheckerTest, FindsTheBrokenInvariantAndNoOther) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.name);
  Shape shape;
  // One broker and two partitions, to match the leaders {1, 1} that the cases answer with.
  shape.brokers = 1;
  shape.partitions = 2;
  shape.settings.RetryMax = c.retryMax;
  shape.settings.RetryBackoff = 100ms;
  Steps steps(shape);
  const auto v = c.run(steps);
  if (c.invariant == 0) {
    // The message is evaluated only when the expectation fails, that is when v holds a violation,
    // so the dereference is valid.
    EXPECT_FALSE(v) << "invariant " << v->invariant << ": " << v->what;
  } else {
    // Has to be an ASSERT: the next line dereferences v.
    ASSERT_TRUE(v) << "expected a violation of invariant " << c.invariant;
    EXPECT_EQ(v->invariant, c.invariant) << v->what;
  }
}

// Cases are named by index because their descriptions contain spaces and punctuation, which test
// names may not.
INSTANTIATE_TEST_SUITE_P(Traces, CheckerTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace op::sim
