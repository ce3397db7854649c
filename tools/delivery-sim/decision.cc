/*
 * Sorts faults by their effect on a produce request and puts a decision into words. The two
 * predicates are independent: a fault can be in both lists, or in neither, as CloseBefore is.
 */
#include "delivery-sim/decision.h"

namespace op::sim {

// Checker::atClose uses this to accept a stored message that no successful send accounts for, so a
// fault added here loosens that check.
bool storesThenFaults(Fault fault) {
  switch (fault) {
    case Fault::DelayPast:
    case Fault::SplitLate:
    case Fault::CloseAfter:
    case Fault::WrongCorrelation:
    case Fault::OmitPartition:
    case Fault::Truncated:
    case Fault::Oversized:
      return true;
    default:
      return false;
  }
}

bool soundAnswer(Fault fault) {
  switch (fault) {
    case Fault::None:
    case Fault::Code:
    case Fault::DelayWithin:
    case Fault::SplitWithin:
    // Also in storesThenFaults: the answer decodes, but does not acknowledge the stored message.
    case Fault::OmitPartition:
      return true;
    default:
      return false;
  }
}

std::string describe(const Decision& d) {
  const std::string delay = std::to_string(d.delay.count()) + "ms";
  switch (d.fault) {
    case Fault::None:
      return "answer";
    case Fault::Code:
      // The default partition, -1, leaves the suffix out; code 5 with partition 2 reads "code 5 on
      // partition 2".
      return "code " + std::to_string(d.code) +
             (d.partition >= 0 ? " on partition " + std::to_string(d.partition) : "");
    case Fault::DelayWithin:
      return "answer after " + delay;
    case Fault::SplitWithin:
      return "answer in two pieces, the second after " + delay;
    case Fault::DelayPast:
      return "answer after " + delay + " (past the read time-out)";
    case Fault::SplitLate:
      return "answer in two pieces, the second after " + delay + " (past the read time-out)";
    case Fault::CloseBefore:
      return "close before applying";
    case Fault::CloseAfter:
      return "close after applying";
    case Fault::WrongCorrelation:
      return "answer with a wrong correlation id";
    case Fault::OmitPartition:
      return "answer without the partition";
    case Fault::Truncated:
      return "half an answer, then close";
    case Fault::Oversized:
      return "an oversized frame size";
  }
  return "?";
}

}  // namespace op::sim
