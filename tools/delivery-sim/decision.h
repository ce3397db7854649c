#pragma once
// Decision: what the simulated broker does with one request, drawn by the schedule when the
// request arrives. Every fault the harness knows is one Fault; `code` and `delay` complete it.

#include <chrono>
#include <cstdint>
#include <string>

namespace op::sim {

enum class Fault {
  None,              // a normal answer
  Code,              // produce: the partition answered with `code`; metadata: the topic (or,
                     // with partition >= 0, that partition) listed with `code`; ApiVersions: code
  DelayWithin,       // the answer comes after `delay`, within the read time-out
  SplitWithin,       // the answer comes in two pieces, the second after `delay` (within it)
  DelayPast,         // the answer comes after `delay`, past the read time-out (stored first)
  SplitLate,         // the first piece at once, the rest past the read time-out (stored first)
  CloseBefore,       // the connection is closed instead of answering; nothing is stored
  CloseAfter,        // the request is applied (the message stored), then the connection closed
  WrongCorrelation,  // the answer carries the correlation id plus one (stored first)
  OmitPartition,     // produce: the answer lacks the partition (stored first)
  Truncated,         // half the answer, then the connection is closed (stored first)
  Oversized,         // a frame size past the client's limit (stored first)
};

struct Decision {
  Fault fault = Fault::None;
  int16_t code = 0;
  int32_t partition = -1;
  std::chrono::milliseconds delay{0};
  bool operator==(const Decision&) const = default;
};

// Whether a produce request under this decision stores its message and then fails to deliver
// a sound answer (a "stored before faulting" request).
bool storesThenFaults(Fault fault);
// Whether the answer is sound when it arrives in full (the producer can decode it).
bool soundAnswer(Fault fault);

std::string describe(const Decision& d);

}  // namespace op::sim
