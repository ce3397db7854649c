#pragma once
// Trace: everything that happened in one simulated schedule, in order, on the simulated clock:
// the producer's sleeps and random draws, each dial, each request with the schedule's decision
// for it and what became of its answer, connection closes, cluster changes, and the calls of
// the run (open, send, close, periodic refresh). The invariant checks read it; --verbose and a
// violation print it. Single-threaded.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "delivery-sim/decision.h"
#include "kafka/wire/messages.h"

namespace op::sim {

using Nanos = std::chrono::nanoseconds;

// Which call of the run an event belongs to.
enum class Origin { Open, Send, Refresh, Idle, Close };

// One request as the simulated broker received it.
struct RequestRecord {
  int send = -1;  // index into Trace::sends; -1 outside a send
  int conn = -1;
  int32_t broker = 0;
  int16_t apiKey = 0;
  int16_t apiVersion = 0;
  Decision decision;
  Nanos writtenAt{0};
  // Metadata: nullopt for all topics, else the one topic asked.
  std::optional<std::string> topic;
  // Produce: the partition and the message value; the offset it was stored at (-1: not
  // stored) and the code the broker answered for it.
  int32_t partition = -1;
  std::string value;
  int64_t storedOffset = -1;
  int16_t answeredCode = 0;
  // Set once the producer has read the whole answer and the answer is sound (no broken frame,
  // right correlation id); a metadata answer is then kept decoded.
  bool delivered = false;
  Nanos deliveredAt{0};
  std::optional<kafka::wire::MetadataResponse> answer;
  std::optional<kafka::wire::MetadataResponse> sent;  // the metadata answer as the broker wrote it
};

struct Event {
  enum class Kind {
    OpenBegin,  // text: the seed addresses
    OpenEnd,    // text: the failure, empty on success
    SendBegin,  // text: the value
    SendEnd,    // partition, offset; text: the failure, empty on success
    CloseBegin,
    CloseEnd,
    RefreshBegin,
    RefreshEnd,
    Sleep,        // duration
    Draw,         // n, drawn
    Dial,         // broker (-1: no broker there), conn (-1: failed); text: failure
    Request,      // request: index into Trace::requests
    Answer,       // request: its answer was delivered
    ReadFailed,   // conn; text: the failure the producer got
    WriteFailed,  // conn; text
    ConnClosed,   // conn: the producer closed it
    Change,       // text: the cluster change
  };
  Kind kind;
  Origin origin = Origin::Send;
  Nanos at{0};
  Nanos duration{0};
  uint64_t n = 0, drawn = 0;
  int32_t broker = -1;
  int conn = -1;
  int request = -1;
  int32_t partition = -1;
  int64_t offset = -1;
  std::string text;
};

// One send() call: its value and outcome, and its events [begin, end].
struct SendRecord {
  std::string value;
  size_t begin = 0, end = 0;
  Nanos beginAt{0}, endAt{0};
  int32_t partition = -1;
  int64_t offset = -1;
  std::optional<std::string> error;
};

struct Trace {
  std::vector<Event> events;
  std::vector<RequestRecord> requests;
  std::vector<SendRecord> sends;
  int currentSend = -1;
  Origin origin = Origin::Open;
  Nanos now{0};  // the simulated clock, kept here so that every event is stamped

  Event& add(Event::Kind kind);
  // One line per event, "  12.250s send  produce #7 -> broker 2 ...".
  std::string describe(const Event& e) const;
  std::string describeAll() const;
  // A digest of every event and request, to compare two runs of one seed.
  uint64_t digest() const;
};

std::string formatNanos(Nanos d);

}  // namespace op::sim
